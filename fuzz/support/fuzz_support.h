// What the fuzz targets share: how the first bytes of an input choose the way a stream is
// offered, the heap watch that catches leaked blocks and records the largest memory
// request, and a hard failure that libFuzzer reports as a crash.
#pragma once
#include <cstddef>
#include <string>

#include "io/stream.h"
#include "base/types.h"

// Every stream target reads a 4-byte control prefix, then the data:
//   byte 0: bits 0-1 how the limit (or container size) is given, bits 2-7 the number of
//           the stream call (read, seek, tell, size) that fails, 0 = none;
//   byte 1: the stream position at the call (cut to the data's length);
//   bytes 2-3: a small limit, little-endian (limit kind 2).
inline constexpr size_t FUZZ_CONTROL_SIZE = 4;

enum FuzzLimitKind : u8 {
    FUZZ_LIMIT_ALL = 0,      // all bits set: up to the end of the stream
    FUZZ_LIMIT_REST = 1,     // exactly what is left after the position
    FUZZ_LIMIT_SMALL = 2,    // bytes 2-3
    FUZZ_LIMIT_BEYOND = 3,   // above 4 GiB: must be clipped to the stream
};

struct FuzzCall {
    const u8* data = nullptr;  // the bytes the stream holds
    size_t size = 0;
    u32 start = 0;  // stream position at the call
    u32 limit_low = U32_ALL;
    u32 limit_high = U32_ALL;
    u32 fault_at = 0;
    u64 available = 0;  // min(limit, size - start): what may belong to the data
};

// False when the input is too short to hold the control prefix.
bool fuzz_call_parse(const u8* input, size_t n, FuzzCall* call);
// The control prefix for a seed: limit kind, no failing call, position 0.
std::string fuzz_control(FuzzLimitKind kind = FUZZ_LIMIT_ALL, u8 start = 0, u16 small_limit = 0);

// A read-only MemoryStream over call.data positioned at call.start, wrapped in a stream
// that fails call.fault_at when that is set. Destroys both on scope exit.
class FuzzStream {
public:
    explicit FuzzStream(const FuzzCall& call);
    FuzzStream(const FuzzStream&) = delete;
    FuzzStream& operator=(const FuzzStream&) = delete;
    ~FuzzStream();
    Stream* get() const { return outer_; }
    // Position of the memory stream itself (the wrapper's tell may be the failing call).
    u64 position() const;
    bool faulty() const { return fault_ != nullptr; }

private:
    Stream* memory_ = nullptr;
    Stream* fault_ = nullptr;
    Stream* outer_ = nullptr;
};

// Aborts with a message (libFuzzer saves the input as a crash).
[[noreturn]] void fuzz_fail(const char* what);
inline void fuzz_check(bool condition, const char* what) {
    if (!condition) fuzz_fail(what);
}

// One per input: requests above the heap limit fail as out of memory (so inputs that ask
// for gigabytes are followed down their failure paths instead of exhausting the machine);
// at the end every heap block taken during the input must have been freed again, and the
// largest request is recorded for the figures printed when the process ends.
// RVCONV_FUZZ_HEAP_LIMIT_MB overrides the limit (0 = none).
inline constexpr u64 FUZZ_HEAP_LIMIT = u64{256} << 20;
// For targets that encode every pixel they get: a picture this large already takes seconds.
inline constexpr u64 FUZZ_PICTURE_HEAP_LIMIT = u64{32} << 20;

// The most a format makes of each input byte, for the bound "input x expansion" printed
// beside each target's largest request. Only a lazily zeroed block (heap_alloc_zeroed: the
// canvas of a run-length bitmap, which an end-of-bitmap code fills from two bytes) may ask
// for more; it is counted apart.
// Containers, probes and plain copies hold at most their input.
inline constexpr double FUZZ_EXPANSION_NONE = 1;
// PGD LZ: a group of eight 255-byte references, 25 bytes for 2040.
inline constexpr double FUZZ_EXPANSION_LZ = 2040.0 / 25;
// Bitmaps: a 1-bit pixel becomes four bytes in the 32-bit conversion.
inline constexpr double FUZZ_EXPANSION_BITMAP = 32;
// Pictures edited outside the converter: zlib makes at most 1032 bytes of each, and a 1-bit
// pixel of those becomes four bytes (a run-length BMP: 255 pixels of two bytes, far less).
inline constexpr double FUZZ_EXPANSION_EDITED_PICTURE = 1032.0 * 32;
// The whole road: an unpacked PGD image, whose rows may double on their way out
// (16 bits converted to 32).
inline constexpr double FUZZ_EXPANSION_PIPELINE = 2 * FUZZ_EXPANSION_LZ;

class FuzzHeapWatch {
public:
    explicit FuzzHeapWatch(size_t input_size, u64 limit = FUZZ_HEAP_LIMIT,
                           double expansion = FUZZ_EXPANSION_NONE);
    FuzzHeapWatch(const FuzzHeapWatch&) = delete;
    FuzzHeapWatch& operator=(const FuzzHeapWatch&) = delete;
    ~FuzzHeapWatch();

private:
    size_t input_size_;
    double expansion_;
    i64 live_at_start_;
};

// The contract every content probe keeps, checked after a call: a stream that never fails
// gives no io_error; without an io_error the position is back at the start; a measured
// length fits in what was available.
void fuzz_check_probe(const FuzzCall& call, const FuzzStream& stream, bool result, int io_error,
                      u64 length);

struct DecoderFormat;
struct ErrorRecord;

// Walks every entry of a recognised decoder the way extraction does: name, time, open, read
// the entry's bytes, release. Checks the entry operations' contracts on the way. Returns the
// bytes of the last entry read (for targets that look at them).
std::string fuzz_walk_entries(const DecoderFormat* format, void* decoder, ErrorRecord* err,
                              bool faulty);

// One decoder target: reads the control prefix, creates the format's decoder on the input at
// the chosen position and range (with a file time for odd positions), walks its entries and
// destroys it, checking that the stream comes back to where it was. check_entry, when given,
// looks at a recognised decoder and the bytes of its last entry.
using FuzzEntryCheck = void (*)(const FuzzCall& call, void* decoder, const std::string& entry);
int fuzz_decoder(const DecoderFormat* format, const char* name, const u8* input, size_t n,
                 FuzzEntryCheck check_entry = nullptr, double expansion = FUZZ_EXPANSION_NONE);

// An output base folder a few levels down a private temporary folder, so that anything
// written above the base lands where it is seen. Removed with everything in it at exit.
class FuzzOutputFolder {
public:
    FuzzOutputFolder();
    ~FuzzOutputFolder();
    // Internal form (cp932, '\', ending with '\').
    const std::string& base() const { return base_; }
    // Fails the input when anything exists below the private folder outside the base.
    void check_confined() const;
    // Fails the input when path (internal form) does not lie inside the base.
    void check_inside(const char* path) const;
    // Empties the base folder.
    void clean() const;

private:
    std::string root_native_;  // the private folder
    std::string base_native_;
    std::string base_;
};
