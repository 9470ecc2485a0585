/*
 * Lays out an archive with one pass over the recipes for the index and a second for the data, and
 * reads such an index back into recipes. Both passes keep the recipes' order, so each offset is a
 * running sum of the sizes before it.
 */
#include "support/pac_writer.h"

std::string make_pac(const std::vector<PacEntryRecipe>& entries, const PacOptions& options) {
    const std::size_t count = entries.size();
    std::string out(PAC_TEST_HEADER_SIZE, options.header_fill);
    const std::uint32_t declared = options.declared_count < 0
                                       ? static_cast<std::uint32_t>(count)
                                       : static_cast<std::uint32_t>(options.declared_count);
    put_u16le(out, 0, static_cast<std::uint16_t>(declared));

    // Data starts right after the real index, whatever count is declared: with two entries at 1022
    // + 40 * 2 = 1102.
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

std::vector<PacEntryRecipe> pac_test_entries(const std::string& pac) {
    std::vector<PacEntryRecipe> entries;
    if (pac.size() < PAC_TEST_HEADER_SIZE) return entries;
    const std::size_t count = get_u16le(pac, 0);
    // The offset is a record's last field, so this bound ends the loop at the first incomplete
    // record when the count is too high.
    for (std::size_t i = 0; i < count && pac_offset_pos(i) + 4 <= pac.size(); ++i) {
        std::string name = pac.substr(pac_record_pos(i), 32);
        name = name.substr(0, name.find('\0'));
        const std::uint32_t size = get_u32le(pac, pac_size_pos(i));
        const std::uint32_t offset = get_u32le(pac, pac_offset_pos(i));
        // substr throws for a start beyond the end, hence the offset test.
        if (size > 0 && offset <= pac.size()) entries.push_back({name, pac.substr(offset, size)});
    }
    return entries;
}
