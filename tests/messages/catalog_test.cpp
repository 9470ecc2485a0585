// The catalogs both front ends share: the dialog's own texts and the parts a translated
// message of the core is made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/catalog.h"

namespace {

TEST(MessageCatalog, EveryTextOfTheDialogHasAnEnglishText) {
    int count = 0;
    for (const char* const* m = DIALOG_MESSAGES; *m; ++m, ++count)
        EXPECT_NE(catalog_lookup(DIALOG_CATALOG_en, *m), nullptr)
            << "po/en.po has no entry of the context dialog for: " << *m;
    // Found in the sources and the resource script: a scan that finds nothing is a fault.
    EXPECT_GT(count, 40);
    // The resource script's font is a name, not a text.
    for (const char* const* m = DIALOG_MESSAGES; *m; ++m)
        EXPECT_NE(std::string(*m), "ＭＳ Ｐゴシック");
}

TEST(MessageCatalog, TheDialogsTextsTakeNoPartInTranslatingTheCore) {
    // "再開" is a text of the dialog; at the end of an appended path it stays a name.
    ASSERT_NE(catalog_lookup(DIALOG_CATALOG_en, "再開"), nullptr);
    EXPECT_EQ(message_lookup(MessageLanguage::english, "再開"), nullptr);
}

struct Piece {
    MessagePiece kind;
    std::string text;
    bool operator==(const Piece&) const = default;
};

void collect(void* user, MessagePiece kind, const char* cp932, size_t n) {
    static_cast<std::vector<Piece>*>(user)->push_back(Piece{kind, std::string(cp932, n)});
}

std::vector<Piece> pieces_of(MessageLanguage language, const char* message) {
    std::vector<Piece> pieces;
    message_translate(language, message, collect, &pieces);
    return pieces;
}

TEST(MessageTranslate, GivesEachPartWithItsKind) {
    using K = MessagePiece;
    const auto en = MessageLanguage::english;
    EXPECT_EQ(pieces_of(en, "ユーザによる中断が発生しました"),
              (std::vector<Piece>{{K::text, "stopped by the user"}}));
    EXPECT_EQ(pieces_of(en, "出力ファイル作成エラー(ファイル出力)/\\o\\x.png"),
              (std::vector<Piece>{{K::text, "cannot create output file "}, {K::path, "\\o\\x.png"}}));
    EXPECT_EQ(pieces_of(en, "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])"),
              (std::vector<Piece>{{K::format, "out of memory: "},
                                  {K::text, "copy buffer"},
                                  {K::format, " ("},
                                  {K::value, "524288"},
                                  {K::format, " bytes)"}}));
    // Unknown, and Japanese: the message as it stands, in one part or several.
    EXPECT_EQ(pieces_of(en, "未知"), (std::vector<Piece>{{K::text, "未知"}}));
    std::string joined;
    for (const Piece& p : pieces_of(MessageLanguage::japanese, "出力ファイル作成エラー(ファイル出力)/\\o\\x.png"))
        joined += p.text;
    EXPECT_EQ(joined, "出力ファイル作成エラー(ファイル出力)/\\o\\x.png");
}

}  // namespace
