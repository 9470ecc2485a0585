// Builds PAC archives in memory: a 1022-byte header holding the record count, 40-byte index
// records (32-byte name, size, offset) and the entries' bytes, back to back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The writers' byte helpers come with it.
#include "support/little_endian.h"

// name: stored as its first 32 bytes (no NUL when it has 32 or more); "" makes an unnamed
// record. data: "" makes a record of size 0 (its offset is where its data would start).
struct PacEntryRecipe {
    std::string name;
    std::string data;
};

struct PacOptions {
    std::size_t spare_bytes = 0;       // bytes after the last entry that belong to no entry
    char spare_fill = '\0';            // value of those bytes
    std::int32_t declared_count = -1;  // count written to the header; -1 = entries.size()
    char header_fill = '\0';           // the 1020 ignored header bytes
};

inline constexpr std::size_t PAC_TEST_HEADER_SIZE = 1022;
inline constexpr std::size_t PAC_TEST_RECORD_SIZE = 40;

std::string make_pac(const std::vector<PacEntryRecipe>& entries, const PacOptions& options = {});

// The entries of an archive as the index gives them, records of size 0 left out: each
// stored name (up to its NUL) and its bytes. Records that reach past the end are cut short.
std::vector<PacEntryRecipe> pac_test_entries(const std::string& pac);

// Position of record i's fields inside an archive made by make_pac, for patching.
inline std::size_t pac_record_pos(std::size_t i) {
    return PAC_TEST_HEADER_SIZE + PAC_TEST_RECORD_SIZE * i;
}
inline std::size_t pac_size_pos(std::size_t i) { return pac_record_pos(i) + 32; }
inline std::size_t pac_offset_pos(std::size_t i) { return pac_record_pos(i) + 36; }
