// The card preview's record and photo file for the renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "CardPreview.h"
#include "GbkText.h"
#include "PhotoExport.h"
#include "WorkFolder.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

CardRecord asCard(const RendererRecord &r) {
    CardRecord card;
    std::memset(&card, 0, sizeof card);
    std::memcpy(&card, r.data(), r.size());
    return card;
}

struct FakeDecoder : WltDecoder {
    int answer = 1;
    int calls = 0;
    int getBmp(const fs::path &wlt) override {
        ++calls;
        if (answer == 1) WriteStringToFile(fs::path(wlt).replace_extension(".bmp"), "decoded", false);
        return answer;
    }
};

} // namespace

TEST(RendererRecordTest, FieldsCutAtCharacterBoundariesDatesPacked) {
    PreviewRow row{"张三丰", "男", "汉", "1990-03-07", std::string(40, 'a') + "北京市东城区景山前街", "110101199003071234",
                   "北京市公安局东城分局", "2015-06-01 00:00:00", "长期", ""};
    // 15 Chinese characters are 30 bytes: the name field (31) holds them all.
    row.name = "一二三四五六七八九十一二三四五";
    CardRecord card = asCard(rendererRecord(row));
    EXPECT_EQ(fieldText(card.Name), row.name);
    // One more character would need 32 bytes: it is left out whole.
    row.name += "六";
    card = asCard(rendererRecord(row));
    EXPECT_EQ(fieldText(card.Name), "一二三四五六七八九十一二三四五");
    EXPECT_EQ(card.Name[30], '\0');
    // 40 ASCII bytes then two-byte characters: 70 bytes hold 40 + 15 characters.
    EXPECT_EQ(fieldText(card.Address), std::string(40, 'a') + "北京市东城区景山前街");
    row.address = std::string(41, 'a') + "北京市东城区景山前街一二三四五六";
    card = asCard(rendererRecord(row));
    std::string_view address = fieldBytes(card.Address);
    EXPECT_EQ(address.size(), 69u); // 41 + 14 * 2: the 15th character would split
    EXPECT_EQ(gbkToUtf8(address).find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(fieldText(card.Birth), "19900307");
    EXPECT_EQ(fieldText(card.ValidFrom), "20150601");
    EXPECT_EQ(fieldText(card.ValidTo), "长期");
    EXPECT_EQ(fieldText(card.IdNumber), "110101199003071234");
    EXPECT_EQ(fieldText(card.Sex), "男");
    EXPECT_EQ(fieldText(card.Authority), "北京市公安局东城分局");
    row.validTo = "2035-06-01";
    row.birth = "1990-02-30"; // no date
    card = asCard(rendererRecord(row));
    EXPECT_EQ(fieldText(card.ValidTo), "20350601");
    EXPECT_EQ(fieldText(card.Birth), "");
    for (char c : fieldBytes(card.Reserve)) EXPECT_EQ(c, '\0');
    EXPECT_EQ(fieldBytes(card.NewAddress).size(), 0u);
}

TEST(PreviewPhotoTest, EachPhotoSizeItsWorkFile) {
    znt::test::WorkFolder work;
    FakeDecoder decoder;
    int converted = 0;
    JpegToBmp toBmp = [&](const fs::path &jpeg) {
        ++converted;
        return WriteStringToFile(jpeg.string() + ".bmp", "converted", false);
    };
    const fs::path f = work.path();
    EXPECT_EQ(writePreviewPhoto("", f, decoder, toBmp), std::nullopt);
    EXPECT_EQ(writePreviewPhoto(std::string(1024, 'w'), f, decoder, toBmp), f / "tt.bmp");
    EXPECT_EQ(ReadFileToString(f / "tt.bmp"), "decoded");
    EXPECT_EQ(writePreviewPhoto(std::string(20480, 'j'), f, decoder, toBmp), f / "tt.Jpg.bmp");
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(writePreviewPhoto(std::string(20481, 'b'), f, decoder, toBmp), f / "tt.bmp");
    EXPECT_EQ(ReadFileToString(f / "tt.bmp"), std::string(20481, 'b'));

    // A failed decode: the last card drawn over tt.bmp is gone, not taken
    // for this holder's photo.
    WriteStringToFile(f / "tt.bmp", "last holder's card", false);
    decoder.answer = -1;
    EXPECT_EQ(writePreviewPhoto(std::string(1024, 'w'), f, decoder, toBmp), f / "tt.bmp");
    EXPECT_FALSE(fs::exists(f / "tt.bmp"));

    // A blob larger than any photo file (another program's) is not written
    // out: the card shows no photo, and not the last holder's either.
    EXPECT_EQ(writePreviewPhoto(std::string(kPhotoFileLimit, 'b'), f, decoder, toBmp), f / "tt.bmp");
    EXPECT_EQ(fs::file_size(f / "tt.bmp"), kPhotoFileLimit);
    EXPECT_EQ(writePreviewPhoto(std::string(kPhotoFileLimit + 1, 'b'), f, decoder, toBmp), f / "tt.bmp");
    EXPECT_FALSE(fs::exists(f / "tt.bmp"));
}
