/*
 * Writes header, index and data in one pass; sizes and offsets come from the recipes, while the
 * header count can be overridden.
 */
#include "support/pac_writer.h"

std::string make_pac(const std::vector<PacEntryRecipe>& entries, const PacOptions& options) {
    const std::size_t count = entries.size();
    std::string out(PAC_TEST_HEADER_SIZE, options.header_fill);
    const std::uint32_t declared = options.declared_count < 0
                                       ? static_cast<std::uint32_t>(count)
                                       : static_cast<std::uint32_t>(options.declared_count);
    // Only the low 16 bits of the count are stored.
    put_u16le(out, 0, static_cast<std::uint16_t>(declared));

    // Offsets count from the start of the archive: with two entries the data begins at 1022 + 2 *
    // 40 = 1102.
    std::size_t data_pos = PAC_TEST_HEADER_SIZE + PAC_TEST_RECORD_SIZE * count;
    for (const PacEntryRecipe& e : entries) {
        std::string name = e.name.substr(0, 32);
        name.resize(32, '\0');
        out += name;
        append_u32le(out, static_cast<std::uint32_t>(e.data.size()));
        append_u32le(out, static_cast<std::uint32_t>(data_pos));
        data_pos += e.data.size();
    }
    for (const PacEntryRecipe& e : entries) out += e.data;
    out.append(options.spare_bytes, options.spare_fill);
    return out;
}
