// Damaged archives and pictures told apart from other data: only data that carries a
// format's own marks (a PAC's record count and first offset, a PGD's signature and pack tag)
// and breaks that format's rules is called damaged, with what does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/expander.h"
#include "formats/pac.h"
#include "formats/pgd.h"
#include "base/byte_order.h"
#include "support/bytes_stream.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"

namespace {

const std::string PREFIX = "outer";
const std::string SUFFIX = "bytes after the container";

struct DamageRow {
    const char* what;
    std::string bytes;
    std::string message;  // "" = not damaged
    bool taken = false;   // the format takes it (then it is not described at all)
};

std::string pac_entry_outside(u64 entry, u64 offset, u64 size, u64 start, u64 end) {
    return "PACアーカイブが壊れています: " + std::to_string(entry) + "番目のエントリ(位置" + std::to_string(offset) +
           "、" + std::to_string(size) + "バイト)がデータ領域(位置" + std::to_string(start) + "～" +
           std::to_string(end) + ")の外にあります(PACインデックス読み込み)";
}

std::string with_u32(std::string bytes, size_t at, u32 value) {
    put_u32le(bytes, at, value);
    return bytes;
}

// Each row is given as a container inside a larger stream, with its own size.
void check_rows(const std::vector<DamageRow>& rows, const DecoderFormat* format) {
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.what);
        StreamPtr stream = bytes_stream_at(row.bytes, PREFIX, SUFFIX);
        RecordPtr err(error_record_create(0));
        const u32 size = static_cast<u32>(row.bytes.size());
        // The premise: the format itself refuses every row but the whole ones.
        void* decoder = decoder_create(format, "x", stream.get(), size, 0, nullptr, err.get());
        EXPECT_EQ(decoder != nullptr, row.taken);
        if (decoder) decoder_destroy(format, decoder, err.get());
        ASSERT_FALSE(error_is_set(err.get()));
        if (row.taken) continue;

        EXPECT_EQ(container_describe_damage(stream.get(), size, 0, err.get()), row.message.empty() ? 0 : 1);
        EXPECT_EQ(error_is_set(err.get()) ? std::string(error_message(err.get())) : std::string(), row.message);
        u64 position = 0;
        ASSERT_TRUE(stream_tell64(stream.get(), &position));
        EXPECT_EQ(position, PREFIX.size()) << "the stream is put back";
    }
}

TEST(ContainerDamage, PacArchivesCutShortOrWithAnIndexThatDoesNotFit) {
    const std::string pac = make_pac({{"a.txt", "aaaa"}, {"b.txt", "bbbbbbbb"}});
    ASSERT_EQ(pac.size(), 1114u);  // data area 1102..1114
    std::string overlapping = with_u32(pac, pac_size_pos(0), 12);
    const std::vector<DamageRow> rows = {
        {"a whole archive", pac, "", true},
        {"16 spare bytes", make_pac({{"a.txt", "aaaa"}}, {16}), "", true},
        {"cut in its last entry", pac.substr(0, 1108), pac_entry_outside(2, 1106, 8, 1102, 1108)},
        {"cut in its index", pac.substr(0, 1070),
         "PACアーカイブが壊れています: 2件のインデックス(80バイト)がファイルの残り48バイトに収まりません(PACインデックス読み込み)"},
        {"an entry inside the index", with_u32(pac, pac_offset_pos(1), 1050), pac_entry_outside(2, 1050, 8, 1102, 1114)},
        {"an entry beyond the end", with_u32(pac, pac_offset_pos(1), 5000), pac_entry_outside(2, 5000, 8, 1102, 1114)},
        {"sizes adding up to more than the data", overlapping,
         "PACアーカイブが壊れています: エントリの合計20バイトがデータ領域の12バイトを超えます(PACインデックス読み込み)"},
        {"17 spare bytes", make_pac({{"a.txt", "aaaa"}}, {17}),
         "PACアーカイブが壊れています: データ領域の17バイトがどのエントリにも属しません(PACインデックス読み込み)"},
        // Without the marks it is other data, whatever it breaks.
        {"cut, first offset not after the index", with_u32(pac.substr(0, 1108), pac_offset_pos(0), 1103), ""},
        {"a zero count", with_u32(pac.substr(0, 1108), 0, 0), ""},
        {"shorter than a header and a record", pac.substr(0, 1061), ""},
        {"text", std::string(2000, 'x'), ""},
    };
    check_rows(rows, &PAC_DECODER_FORMAT);
}

TEST(ContainerDamage, PgdPicturesWhosePackedDataDoesNotUnpack) {
    PgdHeaderFields fields;
    const std::string image = std::string("BM") + std::string(200, 'i');
    const std::string c00 = pgd_c00_file(fields, image, 0);
    const u32 packed_field = load_u32le(reinterpret_cast<const u8*>(c00.data()) + 28 + 8);
    std::string overstated = with_u32(c00, 28 + 4, static_cast<u32>(image.size() + 100));
    const std::vector<DamageRow> rows = {
        {"a whole picture", c00, "", true},
        {"16 bytes after its data", pgd_c00_file(fields, image, 16), "", true},
        {"cut short", c00.substr(0, c00.size() - 5),
         "PGD画像が壊れています: 圧縮データ(" + std::to_string(packed_field) + "バイト)がヘッダの後の" +
             std::to_string(c00.size() - 5 - 28) + "バイトに収まりません(PGD対応判定)"},
        {"17 bytes after its data", pgd_c00_file(fields, image, 17),
         "PGD画像が壊れています: 圧縮データの後の17バイトがどこにも属しません(PGD対応判定)"},
        {"a size its data does not unpack to", overstated,
         "PGD画像が壊れています: 圧縮データが記載の" + std::to_string(image.size() + 100) +
             "バイトに展開できません(PGD対応判定)"},
        // No pack tag, or no signature: other data.
        {"a header without a pack", pgd_header(fields) + std::string(40, 'z'), ""},
        {"no signature", "XY" + c00.substr(2, 30), ""},
    };
    check_rows(rows, &PGD_DECODER_FORMAT);
}

}  // namespace
