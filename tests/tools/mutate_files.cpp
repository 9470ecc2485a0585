// rvconv-mutate-files: damaged copies of every file below a folder, for running the
// converter on hostile game data (scripts/mutate-game.sh).
//
//   rvconv-mutate-files [--count N] [--seed S] FROM TO
//
// For each file FROM/x/name.ext, writes N copies TO/x/name_<k>_<kind>.ext, each damaged in
// one or more ways: cut short, bits flipped (many of them in the first 2 KiB, where the
// headers and indexes are), chunks swapped, a range zeroed or copied elsewhere, bytes
// inserted or removed, 32-bit fields overwritten with boundary values. Every second copy of
// a PAC archive stays a valid archive with the damage inside one of its entries. The same
// seed gives the same files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;
using Random = std::mt19937_64;

size_t pick(Random& random, size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); }

// A position, often near the start where the headers are.
size_t position(Random& random, size_t size) {
    if (size == 0) return 0;
    if (random() % 2 == 0) return pick(random, size < 2048 ? size : 2048);
    return pick(random, size);
}

void truncate(Bytes& b, Random& random) {
    // Cuts at the header sizes of the formats now and then, otherwise anywhere.
    static const size_t marks[] = {0, 1, 12, 27, 28, 40, 54, 1021, 1022, 1062, 1102};
    size_t at = random() % 3 == 0 ? marks[pick(random, std::size(marks))] : pick(random, b.size());
    if (at >= b.size()) at = b.size() / 2;
    b.resize(at);
}

void flip_bits(Bytes& b, Random& random) {
    if (b.empty()) return;
    const size_t flips = 1 + pick(random, 16);
    for (size_t i = 0; i < flips; ++i) b[position(random, b.size())] ^= static_cast<char>(1u << pick(random, 8));
}

void swap_chunks(Bytes& b, Random& random) {
    if (b.size() < 4) return;
    const size_t length = 1 + pick(random, b.size() / 4);
    const size_t x = pick(random, b.size() - length + 1);
    const size_t y = pick(random, b.size() - length + 1);
    const Bytes first = b.substr(x, length);
    const Bytes second = b.substr(y, length);
    b.replace(x, length, second);
    b.replace(y, length, first);
}

void zero_range(Bytes& b, Random& random) {
    if (b.empty()) return;
    const size_t at = position(random, b.size());
    const size_t length = 1 + pick(random, b.size() - at);
    std::memset(b.data() + at, 0, length < 4096 ? length : 4096);
}

void copy_range(Bytes& b, Random& random) {
    if (b.size() < 2) return;
    const size_t from = pick(random, b.size());
    const size_t to = position(random, b.size());
    size_t length = 1 + pick(random, 512);
    if (length > b.size() - from) length = b.size() - from;
    if (length > b.size() - to) length = b.size() - to;
    const Bytes chunk = b.substr(from, length);
    b.replace(to, length, chunk);
}

void insert_or_remove(Bytes& b, Random& random) {
    const size_t at = position(random, b.size());
    const size_t length = 1 + pick(random, 64);
    if (random() % 2 == 0 || b.size() <= at + length) {
        Bytes extra(length, '\0');
        for (char& c : extra) c = static_cast<char>(random());
        b.insert(at, extra);
    } else {
        b.erase(at, length);
    }
}

void boundary_value(Bytes& b, Random& random) {
    if (b.size() < 4) return;
    const unsigned values[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu,
                               0x10000u, static_cast<unsigned>(b.size()),
                               static_cast<unsigned>(b.size() + 1), 0x3FFFFFFFu};
    const unsigned v = values[pick(random, std::size(values))];
    size_t at = position(random, b.size() - 3);
    if (random() % 2 == 0) at &= ~size_t{3};
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// PAC layout: the record count at 0, 40-byte records (32-byte name, size, offset) from 1022.
constexpr size_t PAC_HEADER = 1022;
constexpr size_t PAC_RECORD = 40;

unsigned read_u32(const Bytes& b, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The byte range of a random entry of a PAC archive, or false when b is none.
bool pac_entry(const Bytes& b, Random& random, size_t* start, size_t* length) {
    if (b.size() < PAC_HEADER + PAC_RECORD) return false;
    const size_t count = static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8;
    if (count == 0 || PAC_HEADER + PAC_RECORD * count > b.size()) return false;
    const size_t record = PAC_HEADER + PAC_RECORD * pick(random, count);
    *length = read_u32(b, record + 32);
    *start = read_u32(b, record + 36);
    return *length > 0 && *start <= b.size() && *length <= b.size() - *start;
}

struct Mutation {
    const char* kind;
    void (*apply)(Bytes&, Random&);
};
const Mutation MUTATIONS[] = {
    {"cut", truncate},        {"flip", flip_bits},     {"swap", swap_chunks},
    {"zero", zero_range},     {"copy", copy_range},    {"shift", insert_or_remove},
    {"value", boundary_value},
};

// Damage inside one entry of an archive, which stays valid: the entry's bytes change in
// place (flipped bits, a zeroed range, boundary values, swapped chunks).
bool damage_entry(Bytes& b, Random& random) {
    size_t start = 0, length = 0;
    if (!pac_entry(b, random, &start, &length)) return false;
    Bytes entry = b.substr(start, length);
    static const Mutation in_place[] = {
        {"flip", flip_bits}, {"zero", zero_range}, {"value", boundary_value}, {"swap", swap_chunks}};
    const size_t rounds = 1 + pick(random, 3);
    for (size_t r = 0; r < rounds; ++r) in_place[pick(random, std::size(in_place))].apply(entry, random);
    b.replace(start, length, entry);
    return true;
}

int usage(const char* reason) {
    std::fprintf(stderr, "rvconv-mutate-files: %s\nUsage: rvconv-mutate-files [--count N] [--seed S] FROM TO\n",
                 reason);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long count = 50;
    unsigned long long seed = 1;
    std::vector<const char*> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (argv[i][0] == '-') return usage("unknown option");
        else folders.push_back(argv[i]);
    }
    if (folders.size() != 2) return usage("two folders needed");
    const fs::path from = folders[0], to = folders[1];

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(from))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    Random random(seed);
    size_t written = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fs::path relative = fs::relative(file, from);
        fs::create_directories(to / relative.parent_path());
        for (unsigned long k = 0; k < count; ++k) {
            Bytes bytes = original;
            std::string kinds;
            // Half the copies of an archive keep it valid and damage one of its entries.
            if (k % 2 == 1 && damage_entry(bytes, random)) {
                kinds = "entry";
            } else {
            // Mostly one kind of damage, sometimes two or three on top of each other.
            const size_t rounds = 1 + (random() % 4 == 0 ? 1 + pick(random, 2) : 0);
            for (size_t r = 0; r < rounds; ++r) {
                const Mutation& m = MUTATIONS[pick(random, std::size(MUTATIONS))];
                m.apply(bytes, random);
                kinds += (r ? "+" : "");
                kinds += m.kind;
            }
            }
            char number[24];
            std::snprintf(number, sizeof number, "%03lu", k);
            const fs::path name = relative.parent_path() /
                                  (relative.stem().string() + "_" + number + "_" + kinds +
                                   relative.extension().string());
            std::ofstream out(to / name, std::ios::binary);
            out << bytes;
            ++written;
        }
    }
    std::printf("rvconv-mutate-files: wrote %zu files from %zu into %s\n", written, files.size(),
                to.string().c_str());
    return 0;
}
