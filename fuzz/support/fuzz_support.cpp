/*
 * Turns raw fuzz input into a call on a stream, drives probes and decoders with it and aborts the
 * process when one of them breaks its contract. fuzz_call_parse splits the control prefix from the
 * data, FuzzStream offers that data with an optional failing call, and fuzz_decoder runs a decoder
 * from creation through its entries to destruction. A FuzzHeapWatch has to be constructed before
 * anything that takes heap blocks, so that it is destroyed last and finds the block count back
 * where it began. The watches share one set of figures and one limit for the process.
 * FuzzOutputFolder gives output a nested folder and looks for files that landed around it.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "report/error_record.h"
#include "formats/decoder.h"
#include "base/heap.h"
#include "io/memory_stream.h"
#include "platform/platform.h"
#include "support/fault_stream.h"
#include "support/temp_dir.h"

namespace {

// Requests below this size say nothing about inputs that ask for too much (fixed blocks such
// as the copy buffer or the compressor's state).
constexpr u64 RATIO_FLOOR = u64{1} << 20;

// Collects maxima and counts over the inputs of one process and prints them from its destructor.
// That runs at a normal exit only: abort skips static destructors, so a failed check ends the run
// without figures.
struct HeapFigures {
    u64 inputs = 0;
    u64 largest_request = 0;
    size_t largest_request_input = 0;  // size of the input that made it
    double expansion = 0;
    u64 largest_zeroed = 0;  // lazily zeroed blocks, counted apart
    size_t largest_zeroed_input = 0;
    u64 over_bound = 0;  // inputs whose largest request exceeded input x expansion (and the floor)
    u64 over_bound_within_canvas = 0;  // of them, requests no larger than the input's canvas
    double largest_ratio = 0;  // request / input size
    u64 ratio_request = 0;
    size_t ratio_input = 0;
    u64 over_limit = 0;  // inputs that asked for more than the limit
    u64 limit = 0;

    ~HeapFigures() {
        if (inputs == 0) return;
        // The bound belongs to the input that made the largest request, not to the largest input
        // seen.
        const double bound = static_cast<double>(largest_request_input) * expansion;
        std::fprintf(stderr,
                     "rvconv heap figures: %llu inputs; largest request %llu bytes for an input of %zu "
                     "bytes, bound %zu x %.1f = %.0f; %llu inputs over their bound (and 1 MiB), %llu of "
                     "them within their lazily zeroed canvas (an encoder's row of it); largest lazily "
                     "zeroed request %llu bytes for %zu bytes; largest request of 1 MiB or more per "
                     "input byte %.1f (%llu bytes for %zu bytes); %llu inputs over the limit of %llu "
                     "bytes\n",
                     static_cast<unsigned long long>(inputs),
                     static_cast<unsigned long long>(largest_request), largest_request_input,
                     largest_request_input, expansion, bound,
                     static_cast<unsigned long long>(over_bound),
                     static_cast<unsigned long long>(over_bound_within_canvas),
                     static_cast<unsigned long long>(largest_zeroed), largest_zeroed_input,
                     largest_ratio, static_cast<unsigned long long>(ratio_request), ratio_input,
                     static_cast<unsigned long long>(over_limit),
                     static_cast<unsigned long long>(limit));
    }
};

// Built at the first call, so a process in which no watch has ended prints nothing.
HeapFigures& figures() {
    static HeapFigures instance;
    return instance;
}

// The limit in force: the target's own unless the environment sets one.
u64 g_heap_limit = FUZZ_HEAP_LIMIT;

// The environment is read once, at the first call, and wins over each target's own limit. The text
// counts MiB: "64" gives 67108864 bytes. "0", or text that does not start with a number, gives 0,
// which also turns off the over-limit count.
u64 heap_limit_bytes(u64 target_limit) {
    static const char* text = std::getenv("RVCONV_FUZZ_HEAP_LIMIT_MB");
    return text ? std::strtoull(text, nullptr, 10) << 20 : target_limit;
}

}  // namespace

bool fuzz_call_parse(const u8* input, size_t n, FuzzCall* call) {
    if (n < FUZZ_CONTROL_SIZE) return false;
    *call = FuzzCall{};
    call->data = input + FUZZ_CONTROL_SIZE;
    call->size = n - FUZZ_CONTROL_SIZE;
    // The upper six bits give 0 to 63. A first byte of 0x0E, for example, asks for a small limit
    // (0x0E & 3 is 2) and lets the third stream call fail (0x0E >> 2 is 3).
    call->fault_at = input[0] >> 2;
    // With 3 bytes of data and a requested position of 9, start becomes 3 and rest 0. Cutting it
    // here keeps the subtraction below from wrapping and the seek in FuzzStream within the data.
    call->start = input[1] <= call->size ? input[1] : static_cast<u32>(call->size);
    const u64 rest = call->size - call->start;
    switch (input[0] & 3) {
        case FUZZ_LIMIT_ALL:
            call->available = rest;
            break;
        case FUZZ_LIMIT_REST:
            call->limit_low = static_cast<u32>(rest);
            call->limit_high = 0;
            call->available = rest;
            break;
        case FUZZ_LIMIT_SMALL:
            // Bytes 34 12 give 0x1234, or 4660. With 100 bytes left, available is 100; with 5000
            // left, it is 4660.
            call->limit_low = input[2] | static_cast<u32>(input[3]) << 8;
            call->limit_high = 0;
            call->available = call->limit_low < rest ? call->limit_low : rest;
            break;
        default:
            // A high half of 1 puts the limit at 4 GiB or more, while the memory stream takes a
            // 32-bit size, so what is left is the smaller of the two.
            call->limit_low = input[2];
            call->limit_high = 1;
            call->available = rest;
            break;
    }
    return true;
}

std::string fuzz_control(FuzzLimitKind kind, u8 start, u16 small_limit) {
    std::string control(FUZZ_CONTROL_SIZE, '\0');
    // The kind fills only bits 0 and 1, so the failing call's number above them stays 0. Bytes are
    // laid out as fuzz_call_parse reads them; the two have to change together.
    control[0] = static_cast<char>(kind);
    control[1] = static_cast<char>(start);
    control[2] = static_cast<char>(small_limit & 0xFF);
    control[3] = static_cast<char>(small_limit >> 8);
    return control;
}

FuzzStream::FuzzStream(const FuzzCall& call) {
    // The cast drops const only to suit the parameter; the stream is opened for reading.
    memory_ = memory_stream_create(const_cast<u8*>(call.data), static_cast<u32>(call.size), 0,
                                   STREAM_READ);
    fuzz_check(memory_ != nullptr, "memory stream not created");
    if (!memory_) return;
    // Done on the memory stream before the wrapper exists, so this seek is not counted among the
    // calls that lead up to the failing one.
    fuzz_check(stream_seek64(memory_, call.start, STREAM_SEEK_BEGIN), "memory stream seek");
    outer_ = memory_;
    if (call.fault_at != 0) {
        fault_ = fault_stream_create(memory_, call.fault_at);
        outer_ = fault_;
    }
}

FuzzStream::~FuzzStream() {
    // The wrapper goes first because it was built on memory_. outer_ is only an alias of one of
    // the two and must not be destroyed as well.
    stream_destroy(fault_);
    stream_destroy(memory_);
}

u64 FuzzStream::position() const {
    u64 position = 0;
    stream_tell64(memory_, &position);
    return position;
}

void fuzz_fail(const char* what) {
    std::fprintf(stderr, "rvconv fuzz check failed: %s\n", what);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

FuzzHeapWatch::FuzzHeapWatch(size_t input_size, u64 limit, double expansion)
    : input_size_(input_size), expansion_(expansion), live_at_start_(heap_test_live_blocks()) {
    // Kept in a global because the destructor compares the requests with the limit that was in
    // force. Two watches alive at once would overwrite each other's limit and largest request.
    g_heap_limit = heap_limit_bytes(limit);
    heap_test_limit_request(g_heap_limit);
    heap_test_reset_largest_request();
}

FuzzHeapWatch::~FuzzHeapWatch() {
    const u64 request = heap_test_largest_request();
    const u64 zeroed = heap_test_largest_zeroed_request();
    HeapFigures& f = figures();
    ++f.inputs;
    f.limit = g_heap_limit;
    f.expansion = expansion_;
    if (f.limit != 0 && (request > f.limit || zeroed > f.limit)) ++f.over_limit;
    const double bound = static_cast<double>(input_size_) * expansion_;
    // Both conditions must hold. At the LZ expansion of 81.6 an input of 1000 bytes has a bound of
    // 81600: a request of 500000 is over it but below the 1 MiB floor and is not counted, one of
    // 2000000 is.
    if (request > RATIO_FLOOR && static_cast<double>(request) > bound) {
        ++f.over_bound;
        // These inputs are counted in over_bound too, so this is a part of that number and not an
        // addition to it.
        if (request <= zeroed) ++f.over_bound_within_canvas;
    }
    if (zeroed > f.largest_zeroed) {
        f.largest_zeroed = zeroed;
        f.largest_zeroed_input = input_size_;
    }
    if (request > f.largest_request) {
        f.largest_request = request;
        f.largest_request_input = input_size_;
    }
    // An empty input counts as one byte, which avoids a division by zero.
    const double ratio =
        static_cast<double>(request) / static_cast<double>(input_size_ == 0 ? 1 : input_size_);
    if (request >= RATIO_FLOOR && ratio > f.largest_ratio) {
        f.largest_ratio = ratio;
        f.ratio_request = request;
        f.ratio_input = input_size_;
    }
    // Compares counts, not blocks. Streams, decoders and records of the input must be gone by now,
    // so whatever owns them has to be declared after the watch or released by hand before its
    // scope ends.
    if (heap_test_live_blocks() != live_at_start_) fuzz_fail("heap blocks leaked by this input");
}

void fuzz_check_probe(const FuzzCall& call, const FuzzStream& stream, bool result, int io_error,
                      u64 length) {
    if (!stream.faulty()) fuzz_check(io_error == 0, "io_error from a stream that never fails");
    // Depends on io_error and not on faulty(): a fault set for call 40 is never met by a probe
    // that makes five calls, and such a probe must restore the position like any other.
    if (io_error == 0) fuzz_check(stream.position() == call.start, "stream position not restored");
    if (io_error != 0) fuzz_check(!result, "a probe hit together with io_error");
    if (result) fuzz_check(length <= call.available, "measured length beyond the limit");
    else fuzz_check(length == 0, "a length reported for a miss");
}

std::string fuzz_walk_entries(const DecoderFormat* format, void* decoder, ErrorRecord* err,
                              bool faulty) {
    DecoderEntryOps* ops = decoder_entry_ops(format, decoder);
    fuzz_check(ops->open_entry && ops->get_entry_name && ops->get_entry_count &&
                   ops->get_entry_time,
               "a recognised decoder without its entry operations");
    const DecoderHead* head = decoder_head(decoder);
    const u32 count = ops->get_entry_count(decoder);
    fuzz_check(count > 0, "a recognised container without entries");
    // Valid indexes are 0 to count - 1, so count itself must give null. U32_ALL is the one special
    // index: it asks for the container's own name. Names come back as heap blocks that the caller
    // frees.
    fuzz_check(ops->get_entry_name(decoder, count) == nullptr, "a name for an index past the end");
    char* own = ops->get_entry_name(decoder, U32_ALL);
    fuzz_check(own != nullptr, "no copy of the container's name");
    heap_free(own);

    std::string last;
    for (u32 i = 0; i < count; ++i) {
        char* name = ops->get_entry_name(decoder, i);
        fuzz_check(name != nullptr, "an entry without a name");
        for (const char* p = name; *p; ++p) fuzz_check(*p != '/', "a '/' left in an entry name");
        heap_free(name);
        FileTime time{};
        fuzz_check(ops->get_entry_time(decoder, &time, i) == static_cast<int>(head->has_file_time),
                   "entry time disagrees with the container's");

        // The outputs start as a success would not leave them in part: low and high are 1, so a
        // failed open_entry must have set them to 0 to pass the check below.
        Stream* entry = nullptr;
        void* marker = nullptr;
        u32 low = 1, high = 1;
        // Clears what an earlier entry left, so that a message found after a failure comes from
        // this open_entry.
        error_clear(err);
        if (!ops->open_entry(decoder, i, &entry, &marker, &low, &high, 0, err)) {
            fuzz_check(entry == nullptr && marker == nullptr && low == 0 && high == 0,
                       "a failed open_entry left outputs set");
            if (!faulty) fuzz_check(error_is_set(err), "open_entry failed without a message");
            // last is not cleared on this path, so after a failed final entry the function returns
            // the bytes of the last one that did open.
            continue;
        }
        fuzz_check(entry != nullptr, "open_entry gave no stream");
        const u64 size = u64_from_pair(low, high);
        u64 position = 0, total = 0;
        // On a faulty stream either call may be the one that fails; the range checks are then
        // skipped, as there is nothing to compare.
        if (stream_tell64(entry, &position) && stream_size64(entry, &total)) {
            // position <= total is tested first so that the subtraction cannot wrap.
            fuzz_check(position <= total && size <= total - position,
                       "an entry running past its stream");
            // Without a marker the entry is read from the container's range. With start_position 4
            // and data_size 100, an entry at position 54 may have 50 bytes (50 + 50 = 100) but not
            // 51.
            if (marker == nullptr)
                fuzz_check(position >= head->start_position &&
                               position - head->start_position + size <= head->data_size,
                           "an entry outside its container");
        }
        // Read the entry as file output would, in blocks.
        last.clear();
        char block[4096];
        // 10000 bytes are read as 4096, 4096 and 1808. An entry of size 0 skips the loop and
        // leaves last empty.
        for (u64 left = size; left > 0;) {
            const u32 chunk = left < sizeof block ? static_cast<u32>(left) : sizeof block;
            const u32 got = entry->read(entry, block, chunk);
            if (got != chunk) {
                fuzz_check(faulty, "an entry shorter than its size");
                break;
            }
            // Keeps the first 1 MiB at most (256 full blocks), but goes on reading so that the
            // whole size is still checked.
            if (last.size() < (1u << 20)) last.append(block, got);
            left -= got;
        }
        // A marker means that the stream was handed over with it: both are released here, the
        // stream first. Without one the stream must not be destroyed, since the later entries
        // still need it.
        if (marker) {
            stream_destroy(entry);
            heap_free(marker);
        }
    }
    return last;
}

namespace {

// Levels between the private folder and the base: a path that climbs out of the base by
// up to this many ".." still lands inside the private folder.
constexpr const char* BASE_BELOW_ROOT[] = {"up3", "up2", "up1", "out"};

std::string native_of(const std::string& internal) {
    char* native = plat_path_to_native(internal.c_str());
    fuzz_check(native != nullptr, "an internal path without a native form");
    // Copied so that the heap block can be freed at once; it would otherwise count as a leak when
    // a watch is active.
    std::string text = native;
    heap_free(native);
    return text;
}

}  // namespace

FuzzOutputFolder::FuzzOutputFolder() {
    const std::string root = test_temp_dir();
    fuzz_check(!root.empty(), "no temporary folder");
    root_native_ = native_of(root);
    base_ = root;
    for (const char* level : BASE_BELOW_ROOT) {
        base_ += level;
        base_ += '\\';
    }
    base_native_ = native_of(base_);
    std::filesystem::create_directories(base_native_);
}

FuzzOutputFolder::~FuzzOutputFolder() {
    std::error_code ignored;
    // The error_code form does not throw on file system errors, which matters in a destructor.
    std::filesystem::remove_all(root_native_, ignored);
}

void FuzzOutputFolder::check_confined() const {
    namespace fs = std::filesystem;
    const std::string base = fs::path(base_native_).lexically_normal().string();
    // The folders on the way down to the base are expected, nothing else.
    std::string way = fs::path(root_native_).lexically_normal().string();
    // Holds the four folders from up3 down to out. The base itself is among them because it may be
    // listed without the closing separator that base has, and would then not match the prefix.
    std::vector<std::string> on_the_way;
    for (const char* level : BASE_BELOW_ROOT) {
        way += level;
        on_the_way.push_back(way);
        way += '/';
    }
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root_native_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) fuzz_fail("the output tree cannot be listed");
        const std::string path = it->path().lexically_normal().string();
        if (path.compare(0, base.size(), base) == 0) continue;
        if (std::find(on_the_way.begin(), on_the_way.end(), path) != on_the_way.end()) continue;
        std::fprintf(stderr, "written outside the output folder: %s\n", path.c_str());
        fuzz_fail("something was written outside the output folder");
    }
}

void FuzzOutputFolder::check_inside(const char* path) const {
    const std::string native = native_of(path);
    // Resolves ".." in the text alone, so the file need not exist: "a\..\..\x" below the base
    // becomes a path beside it and fails. A path equal to the base fails too, as it names no file
    // inside.
    const std::string normal = std::filesystem::path(native).lexically_normal().string();
    const std::string base = std::filesystem::path(base_native_).lexically_normal().string();
    if (normal.compare(0, base.size(), base) != 0 || normal.size() == base.size()) {
        std::fprintf(stderr, "output path outside the output folder: %s\n", normal.c_str());
        fuzz_fail("an output path outside the output folder");
    }
}

void FuzzOutputFolder::clean() const {
    std::error_code error;
    // Removes the children and keeps the base, so the same folder object can serve the next input.
    for (const auto& entry : std::filesystem::directory_iterator(base_native_, error))
        std::filesystem::remove_all(entry.path(), error);
}

int fuzz_decoder(const DecoderFormat* format, const char* name, const u8* input, size_t n,
                 FuzzEntryCheck check_entry, double expansion) {
    FuzzCall call;
    if (!fuzz_call_parse(input, n, &call)) return 0;
    FuzzHeapWatch watch(n, FUZZ_HEAP_LIMIT, expansion);
    FuzzStream stream(call);
    ErrorRecord* err = error_record_create(0);
    if (!err) return 0;
    const FileTime time{0x12345678, 0x01D00000};
    void* decoder = decoder_create(format, name, stream.get(), call.limit_low, call.limit_high,
                                   (call.start & 1) ? &time : nullptr, err);
    // Checked whether or not a decoder came back: rejecting the data must leave the position alone
    // as well.
    if (!stream.faulty()) fuzz_check(stream.position() == call.start, "creation moved the stream");
    if (decoder) {
        fuzz_check(!error_is_set(err), "a decoder returned together with a message");
        fuzz_check(decoder_head(decoder)->data_size <= call.available,
                   "container longer than the range");
        const std::string entry = fuzz_walk_entries(format, decoder, err, stream.faulty());
        // Left out for a faulty stream, where the last entry's bytes may be cut short.
        if (check_entry && !stream.faulty()) check_entry(call, decoder, entry);
        // The walk may end with the message of an entry that failed to open; destruction gets an
        // empty record.
        error_clear(err);
        const int destroyed = decoder_destroy(format, decoder, err);
        // With a failing call planned, destruction may be what meets it, so neither its result nor
        // the position is held against it.
        if (!stream.faulty()) {
            fuzz_check(destroyed == 1, "decoder destruction failed");
            fuzz_check(stream.position() == call.start, "destruction left the stream elsewhere");
        }
    }
    error_record_destroy(err);
    return 0;
}
