/*
 * Tests UserInfoUtil's decoding of identity records. Each frame is built from five leading bytes,
 * an 8-byte head, an 8-byte prefix and two flag bytes, followed by length-prefixed fields that the
 * flags select. Those fields are either one raw block or separate text and photo fields. The raw
 * block is 256 bytes of UTF-16 card text plus a 1024-byte WLT photo, and its field layout follows
 * the type character at byte 248. Each frame is decoded from a heap copy cut at a chosen bound, so
 * cut and overrunning fields are checked together with the log lines the decoder writes. The sex
 * and nation code-to-text tables are tested last.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "IdentityFixtures.h"
#include "LogCapture.h"
#include "UserInfoUtil.h"

namespace {

using namespace znt::test;
using UserInfoUtil::decodeUserInfo;
using UserInfoUtil::decodeUserInfoRaw;

// Eight distinct bytes each, so a head or prefix copied from the wrong place, or not at all, fails
// the memcmp checks. The prefix also comes back as prefixHex in upper-case hex.
const std::uint8_t HEAD[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
const std::uint8_t PREFIX[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A response frame up to the identity record's flags; the body follows.
Bytes recordFrame(std::uint8_t flag0, std::uint8_t flag1) {
    // Five bytes come before the head. The decoder's log puts the head at pos = 5, the prefix at
    // 13 and the flags at 21 and 22, so every body field starts at offset 23, the number the bound
    // tests below count from.
    Bytes f = {0x00, 0x00, 0x12, 0x31, 0x90};
    f.insert(f.end(), HEAD, HEAD + 8);
    f.insert(f.end(), PREFIX, PREFIX + 8);
    f.push_back(flag0);
    f.push_back(flag1);
    return f;
}

// With flag0 0x80 the body is one field holding the raw block: a two-byte length at 23, then 256
// text bytes and 1024 photo bytes from 25. A full frame is therefore 23 + 2 + 1280 = 1305 bytes.
Bytes rawFrame(const CardText &text, std::uint8_t flag0 = 0x80) {
    Bytes f = recordFrame(flag0, 0x00);
    appendField(f, rawBlock(text));
    return f;
}

// Decodes a frame that holds exactly `end` bytes on the heap, so that any
// read past the bound is caught by the address sanitizer.
struct Decoded {
    // Null when the decoder rejects the frame.
    std::shared_ptr<UserInfo> info;
    // Zero-initialised outputs: a decode that stops before the prefix leaves it all zeros, which
    // RecordBounds checks.
    std::array<std::uint8_t, 8> head{}, prefix{};
    std::array<std::uint8_t, 2> flags{};
};
Decoded decode(const Bytes &frame, std::size_t end) {
    // A fresh vector of exactly `end` bytes, so the heap block ends at the bound rather than at
    // the full frame's end.
    Bytes exact(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(end));
    exact.shrink_to_fit();
    Decoded d;
    // The decoder writes the head, the prefix and the two flag bytes through these pointers; each
    // array is sized to what it receives, 8, 8 and 2.
    d.info = decodeUserInfo(exact.data(), end, d.head.data(), d.prefix.data(), d.flags.data());
    return d;
}
Decoded decode(const Bytes &frame) { return decode(frame, frame.size()); }

// Copies the UTF-8 units byte for byte into std::string, the type UserInfo's texts use, so u8
// literals compare with them.
std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

TEST(RawRecord, ResidentCardGivesEveryField) {
    Bytes frame = rawFrame(residentCard());
    auto d = decode(frame);
    ASSERT_TRUE(d.info);
    const UserInfo &u = *d.info;
    EXPECT_EQ(u.name, utf8(u8"张三"));
    EXPECT_EQ(u.sexCode, "1");
    EXPECT_EQ(u.sexText, utf8(u8"男"));
    EXPECT_EQ(u.nationCode, "01");
    EXPECT_EQ(u.nationText, utf8(u8"汉族"));
    EXPECT_EQ(u.birthDate, "19900101");
    EXPECT_EQ(u.address, utf8(u8"北京市东城区景山前街4号"));
    EXPECT_EQ(u.idNumber, "110101199001011234");
    EXPECT_EQ(u.issuer, utf8(u8"北京市公安局东城分局"));
    EXPECT_EQ(u.validFrom, "20150101");
    EXPECT_EQ(u.validTo, "20350101");
    // A blank type character comes back as a one-blank string, not as empty; a zero unit gives an
    // empty type instead (see TypeCharacterZeroOrBlankReadsTheResidentLayout).
    EXPECT_EQ(u.cardType, " ");
    EXPECT_EQ(u.prefixHex, "0123456789ABCDEF");
    EXPECT_TRUE(u.extraText.empty());
    EXPECT_TRUE(u.passNumber.empty() && u.issueCount.empty() && u.englishName.empty() && u.cardVersion.empty());
    EXPECT_FALSE(u.flagBit);
    // rawText holds the 256-byte text area as received.
    EXPECT_EQ(0, std::memcmp(u.rawText.data(), residentCard().bytes.data(), 256));
    // The photo and the raw WLT hold the same bytes in two separate blocks.
    ASSERT_TRUE(u.photo && u.rawWlt);
    EXPECT_EQ(u.photoKind, 1);
    EXPECT_EQ(u.photoLength, 1024u);
    EXPECT_EQ(*u.photo, wltPhoto());
    EXPECT_EQ(*u.rawWlt, wltPhoto());
    // Separate blocks here, unlike the flagged record, where photo and rawWlt share one.
    EXPECT_NE(u.photo.get(), u.rawWlt.get());
    EXPECT_EQ(0, std::memcmp(d.head.data(), HEAD, 8));
    EXPECT_EQ(0, std::memcmp(d.prefix.data(), PREFIX, 8));
    EXPECT_EQ(d.flags[0], 0x80);
    EXPECT_EQ(d.flags[1], 0x00);
}

// Every layout with every area of the card text filled to its last byte:
// each unit holds a character of its own, so a field read from the wrong
// place, cut short or run long gives another text.
TEST(RawRecord, EveryFieldAtFullWidthForEachLayout) {
    using Text = std::string UserInfo::*;
    // One slice of the 256-byte text: offset, byte count and the member it lands in. A layout that
    // reads two slices into one member appends them. Looked-up fields carry a fixed code instead
    // of filler.
    struct Area {
        std::size_t offset, count;
        Text field;                        // none: an area the layout does not read
        std::u16string_view code = u"";    // the code texts take a real code
    };
    // A text the decoder derives from a code area rather than copies, here the sex and nation
    // names.
    struct Derived {
        Text field;
        std::u8string_view text;
    };
    struct Layout {
        char16_t type;
        std::string cardType;
        std::vector<Area> areas;
        std::vector<Derived> derived;
    };
    const Layout layouts[] = {
        {u' ', " ",
         {{0, 30, &UserInfo::name}, {30, 2, &UserInfo::sexCode, u"1"}, {32, 4, &UserInfo::nationCode, u"56"},
          {36, 16, &UserInfo::birthDate}, {52, 70, &UserInfo::address}, {122, 36, &UserInfo::idNumber},
          {158, 30, &UserInfo::issuer}, {188, 16, &UserInfo::validFrom}, {204, 16, &UserInfo::validTo},
          {220, 28, nullptr}, {250, 6, nullptr}},
         {{&UserInfo::sexText, u8"男"}, {&UserInfo::nationText, u8"基诺族"}}},
        {u'J', "J",
         {{0, 30, &UserInfo::name}, {30, 2, &UserInfo::sexCode, u"2"}, {32, 4, &UserInfo::nationCode, u"01"},
          {36, 16, &UserInfo::birthDate}, {52, 70, &UserInfo::address}, {122, 36, &UserInfo::idNumber},
          {158, 30, &UserInfo::issuer}, {188, 16, &UserInfo::validFrom}, {204, 16, &UserInfo::validTo},
          {220, 18, &UserInfo::passNumber}, {238, 4, &UserInfo::issueCount}, {242, 6, nullptr}, {250, 6, nullptr}},
         {{&UserInfo::sexText, u8"女"}, {&UserInfo::nationText, u8"汉族"}}},
        {u'I', "I",
         {{0, 120, &UserInfo::englishName}, {120, 2, &UserInfo::sexCode, u"1"}, {122, 30, &UserInfo::idNumber},
          {152, 6, &UserInfo::nationCode, u"CHN"}, {158, 30, &UserInfo::name}, {188, 16, &UserInfo::validFrom},
          {204, 16, &UserInfo::validTo}, {220, 16, &UserInfo::birthDate}, {236, 4, &UserInfo::cardVersion},
          {240, 8, &UserInfo::issuer}, {250, 6, nullptr}},
         {{&UserInfo::sexText, u8"男"}, {&UserInfo::nationText, u8"CHN"}}},
        // The English name runs on from its 70 bytes at 52 into the 22 at 220.
        {u'Y', "Y",
         {{0, 30, &UserInfo::name}, {30, 2, &UserInfo::sexCode, u"2"}, {32, 4, &UserInfo::issueCount},
          {36, 16, &UserInfo::birthDate}, {52, 70, &UserInfo::englishName}, {122, 36, &UserInfo::idNumber},
          {158, 30, nullptr}, {188, 16, &UserInfo::validFrom}, {204, 16, &UserInfo::validTo},
          {220, 22, &UserInfo::englishName}, {242, 6, &UserInfo::nationCode, u"CAN"}, {250, 6, nullptr}},
         {{&UserInfo::sexText, u8"女"}, {&UserInfo::nationText, u8"CAN"}}},
    };
    // Every text member the decoder can fill. A member the layout never names must come back
    // empty, since expectedText adds an empty expectation for it.
    const std::pair<Text, const char *> allTexts[] = {
        {&UserInfo::name, "name"},           {&UserInfo::sexText, "sexText"},       {&UserInfo::nationText, "nationText"},
        {&UserInfo::birthDate, "birthDate"}, {&UserInfo::address, "address"},       {&UserInfo::idNumber, "idNumber"},
        {&UserInfo::issuer, "issuer"},       {&UserInfo::validFrom, "validFrom"},   {&UserInfo::validTo, "validTo"},
        {&UserInfo::extraText, "extraText"}, {&UserInfo::issueCount, "issueCount"}, {&UserInfo::passNumber, "passNumber"},
        {&UserInfo::englishName, "englishName"}, {&UserInfo::cardVersion, "cardVersion"},
        {&UserInfo::sexCode, "sexCode"},     {&UserInfo::nationCode, "nationCode"}};
    // The index runs on through this alphabet across areas, so neighbouring areas hold different
    // characters and a slice read one area off shows.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.cardType);
        CardText t;
        // Member pointers have no order: the expected texts by field, in a list.
        std::vector<std::pair<Text, std::string>> expected;
        // Finds the expectation for a member or appends an empty one. Pointers to members only
        // compare for equality, hence the linear search instead of a map.
        auto expectedText = [&](Text field) -> std::string & {
            for (auto &entry : expected)
                if (entry.first == field) return entry.second;
            return expected.emplace_back(field, std::string()).second;
        };
        std::size_t next = 0;
        std::size_t covered = 0;
        for (const Area &area : layout.areas) {
            // Each area must start where the last one ended, skipping the two-byte type slot. For
            // example, the resident layout's 220 + 28 reaches 248, so its next area must sit at
            // 250.
            EXPECT_EQ(area.offset, covered == 248 ? 250 : covered) << "areas in order, without gaps";
            covered = area.offset + area.count;
            std::u16string text(area.code);
            if (text.empty())
                for (std::size_t i = 0; i < area.count / 2; ++i) text += static_cast<char16_t>(alphabet[next++ % alphabet.size()]);
            // A code shorter than its area would be blank-padded by put and change the expected
            // text. Codes must therefore fill their areas too: "56" is 2 units for the 4-byte
            // nation area.
            ASSERT_EQ(text.size() * 2, area.count) << area.offset;
            t.put(area.offset, text, area.count);
            // Narrowing char16_t to char is exact because every filled unit is ASCII. The += joins
            // the Y layout's two English-name areas, the one at 52 first, then the one at 220.
            if (area.field) expectedText(area.field) += std::string(text.begin(), text.end());
        }
        EXPECT_EQ(covered, 256u);
        // Low byte then high byte of the type unit, since the text is read little-endian (see the
        // 0xD800 case below).
        t.bytes[248] = static_cast<std::uint8_t>(layout.type);
        t.bytes[249] = 0;
        // Assignment, not append: derived texts replace anything the areas added.
        for (const Derived &d : layout.derived) expectedText(d.field) = utf8(d.text);

        auto u = decode(rawFrame(t)).info;
        ASSERT_TRUE(u);
        EXPECT_EQ(u->cardType, layout.cardType);
        // Checks every member in allTexts, so a misplaced area fails both for the member it
        // reached and for the one it left empty.
        for (const auto &[field, name] : allTexts) EXPECT_EQ((*u).*field, expectedText(field)) << name;
    }
}

TEST(RawRecord, UntrimmedFieldsKeepTheirBlanks) {
    CardText t = residentCard();
    // Four units in a 16-byte area: put pads the other four units with blanks, and the birth date
    // keeps them untrimmed.
    t.put(36, u"1990", 16);
    auto u = decode(rawFrame(t)).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->birthDate, "1990    ");
}

TEST(RawRecord, ForeignerCardFirstForm) {
    // English name 120, sex 2, card number 30, nationality 6, Chinese name
    // 30, validity 16 + 16, birth 16, version 4, authority code 8, type 2.
    CardText t;
    t.put(0, u"SMITH, JOHN ALEXANDER", 120)
        .put(120, u"1", 2)
        .put(122, u"USA110090010112", 30)
        .put(152, u"USA", 6)
        .put(158, u"史密斯", 30)
        .put(188, u"20200101", 16)
        .put(204, u"20300101", 16)
        .put(220, u"19800101", 16)
        .put(236, u"01", 4)
        .put(240, u"1100", 8)
        .put(248, u"I", 2);
    auto u = decode(rawFrame(t)).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->cardType, "I");
    EXPECT_EQ(u->englishName, "SMITH, JOHN ALEXANDER");
    EXPECT_EQ(u->name, utf8(u8"史密斯"));
    EXPECT_EQ(u->sexCode, "1");
    EXPECT_EQ(u->sexText, utf8(u8"男"));
    EXPECT_EQ(u->idNumber, "USA110090010112");
    EXPECT_EQ(u->nationCode, "USA");
    EXPECT_EQ(u->nationText, "USA");
    EXPECT_EQ(u->validFrom, "20200101");
    EXPECT_EQ(u->validTo, "20300101");
    EXPECT_EQ(u->birthDate, "19800101");
    EXPECT_EQ(u->cardVersion, "01");
    EXPECT_EQ(u->issuer, "1100");
    EXPECT_TRUE(u->address.empty());
    EXPECT_TRUE(u->passNumber.empty() && u->issueCount.empty());
}

TEST(RawRecord, ResidencePermitOfHongKongMacaoTaiwan) {
    CardText t;
    // Nothing is put at 32..35, so the nation area keeps the CardText default, which decodes to
    // two blanks and no nation name.
    t.put(0, u"陈大文", 30)
        .put(30, u"2", 2)
        .put(36, u"19851212", 16)
        .put(52, u"广东省深圳市福田区", 70)
        .put(122, u"810000198512120021", 36)
        .put(158, u"深圳市公安局", 30)
        .put(188, u"20190101", 16)
        .put(204, u"20240101", 16)
        .put(220, u"H01234567", 18)
        .put(238, u"01", 4)
        .put(248, u"J", 2);
    auto u = decode(rawFrame(t)).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->cardType, "J");
    EXPECT_EQ(u->name, utf8(u8"陈大文"));
    EXPECT_EQ(u->sexText, utf8(u8"女"));
    // The nation area of this card holds blanks.
    EXPECT_EQ(u->nationCode, "  ");
    EXPECT_EQ(u->nationText, "");
    EXPECT_EQ(u->birthDate, "19851212");
    EXPECT_EQ(u->address, utf8(u8"广东省深圳市福田区"));
    EXPECT_EQ(u->idNumber, "810000198512120021");
    EXPECT_EQ(u->issuer, utf8(u8"深圳市公安局"));
    EXPECT_EQ(u->validFrom, "20190101");
    EXPECT_EQ(u->validTo, "20240101");
    EXPECT_EQ(u->passNumber, "H01234567");
    EXPECT_EQ(u->issueCount, "01");
    EXPECT_TRUE(u->englishName.empty() && u->cardVersion.empty());
}

// The Y layout with the English name split: the first 70 bytes go at 52 and the rest in the 22
// bytes at 220. Bytes 158..187 are left at their default.
CardText foreignerSecondForm(std::u16string_view englishHead, std::u16string_view englishTail) {
    CardText t;
    t.put(0, u"玛丽", 30)
        .put(30, u"2", 2)
        .put(32, u"02", 4)
        .put(36, u"19920304", 16)
        .put(52, englishHead, 70)
        .put(122, u"932156199203040021", 36)
        .put(188, u"20230101", 16)
        .put(204, u"20330101", 16)
        .put(220, englishTail, 22)
        .put(242, u"CAN", 6)
        .put(248, u"Y", 2);
    return t;
}

TEST(RawRecord, ForeignerCardSecondForm) {
    auto u = decode(rawFrame(foreignerSecondForm(u"MARY ANN", u""))).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->cardType, "Y");
    EXPECT_EQ(u->name, utf8(u8"玛丽"));
    EXPECT_EQ(u->sexText, utf8(u8"女"));
    EXPECT_EQ(u->issueCount, "02");
    EXPECT_EQ(u->birthDate, "19920304");
    // A short name padded with blanks ends after trimming.
    EXPECT_EQ(u->englishName, "MARY ANN");
    EXPECT_EQ(u->idNumber, "932156199203040021");
    EXPECT_EQ(u->validFrom, "20230101");
    EXPECT_EQ(u->validTo, "20330101");
    EXPECT_EQ(u->nationCode, "CAN");
    EXPECT_EQ(u->nationText, "CAN");
    EXPECT_TRUE(u->address.empty() && u->issuer.empty() && u->passNumber.empty());
}

TEST(RawRecord, ForeignerSecondFormEnglishNameContinuesAt220) {
    // Fills the 70-byte area exactly, so the name comes out whole only if the 4 units at 220 are
    // appended to it.
    const std::u16string head = u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHI"; // 35 units = 70 bytes
    auto u = decode(rawFrame(foreignerSecondForm(head, u"JKLM"))).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->englishName, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM");
}

TEST(RawRecord, TypeCharacterZeroOrBlankReadsTheResidentLayout) {
    // A zero type unit gives an empty cardType and a blank gives one blank. Both must still read
    // the address and issuer at the resident layout's offsets.
    struct Case { std::uint8_t low; const char *type; } cases[] = {{0, ""}, {' ', " "}};
    for (const auto &c : cases) {
        CardText t = residentCard();
        t.bytes[248] = c.low;
        t.bytes[249] = 0;
        auto u = decode(rawFrame(t)).info;
        ASSERT_TRUE(u);
        EXPECT_EQ(u->cardType, c.type);
        EXPECT_EQ(u->address, utf8(u8"北京市东城区景山前街4号"));
        EXPECT_EQ(u->issuer, utf8(u8"北京市公安局东城分局"));
    }
}

TEST(RawRecord, TextEndsAtTheFirstZeroUnitAndSurrogatesConvert) {
    CardText t = residentCard();
    // U+20000 takes a surrogate pair, two of the 15 units the name area holds, and must come out
    // as one 4-byte UTF-8 character.
    t.put(0, u"王\U00020000五", 30); // a character outside the basic plane
    // Zeroes the address's third unit (bytes 56 and 57), so the text ends after the two characters
    // before it.
    t.zero(52 + 4, 2);               // address: two characters, then a zero unit
    // Little-endian unit 0xD800 with no low surrogate after it. It becomes U+FFFD, EF BF BD in
    // UTF-8, and only those first three bytes are checked.
    t.bytes[158] = 0x00;              // authority: an unpaired high surrogate
    t.bytes[159] = 0xD8;
    auto u = decode(rawFrame(t)).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, utf8(u8"王\U00020000五"));
    EXPECT_EQ(u->address, utf8(u8"北京"));
    EXPECT_EQ(u->issuer.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(RawRecord, OtherPhotoAfterTheBlockReplacesThePhoto) {
    // 0x90 adds the 0x10 other-photo bit to the raw-block bit: a second length-prefixed field
    // follows the block.
    Bytes frame = rawFrame(residentCard(), 0x90);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02};
    appendField(frame, jpeg);
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    // The other photo takes photo, photoKind 2 and its own length, while rawWlt still holds the
    // WLT bytes from the block.
    EXPECT_EQ(u->photoKind, 2);
    EXPECT_EQ(u->photoLength, jpeg.size());
    EXPECT_EQ(*u->photo, jpeg);
    EXPECT_EQ(*u->rawWlt, wltPhoto());
}

TEST(RawRecord, BlockShorterThanCardTextAndPhotoIsRejected) {
    Bytes frame = recordFrame(0x80, 0);
    Bytes block = rawBlock(residentCard());
    // One byte short of 256 + 1024, so the block's length field says 1279 and the decoder refuses
    // it at pos = 25.
    block.pop_back();
    appendField(frame, block);
    znt::test::LogCapture log;
    EXPECT_FALSE(decode(frame).info);
    EXPECT_TRUE(log.contains("[error] [UserInfoUtil::decodeUserInfoRaw] Invalid param buffer length : pos = 25, len = 1279"))
        << log.lines().at(0);
}

TEST(RawRecord, BlockClaimingMoreThanArrivedIsCutAndRejected) {
    Bytes frame = rawFrame(residentCard());
    znt::test::LogCapture log;
    // The length says 1280, but the bound ends ten bytes short of it.
    EXPECT_FALSE(decode(frame, frame.size() - 10).info);
    EXPECT_TRUE(log.contains("Card data runs past the buffer : pos = 23, datalen = 1280, len = 1295"));
    EXPECT_TRUE(log.contains("Invalid param buffer length : pos = 25, len = 1270"));
    // Bound right after the flags, or one byte into the length: no record.
    EXPECT_FALSE(decode(frame, 23).info);
    EXPECT_FALSE(decode(frame, 24).info);
}

TEST(RawRecord, OtherPhotoCutAtTheBound) {
    Bytes frame = rawFrame(residentCard(), 0x90);
    appendField(frame, Bytes(100, 0xAB));
    // The photo field's length position: 2 length bytes and 100 data bytes end the frame.
    std::size_t photoAt = frame.size() - 102;
    // Until both length bytes lie inside the bound, the block's WLT photo is kept. From then on
    // the other photo replaces it with as many bytes as arrived, even zero.
    struct Case { std::size_t end; std::uint8_t kind; std::uint32_t length; } cases[] = {
        {photoAt, 1, 1024},      // bound right after the block: the WLT photo stays
        {photoAt + 1, 1, 1024},  // half a length field
        {photoAt + 2, 2, 0},     // length there, no bytes
        {photoAt + 52, 2, 50},   // half the photo
        {photoAt + 102, 2, 100}, // all of it
    };
    for (const auto &c : cases) {
        auto u = decode(frame, c.end).info;
        ASSERT_TRUE(u) << c.end;
        EXPECT_EQ(u->photoKind, c.kind) << c.end;
        EXPECT_EQ(u->photoLength, c.length) << c.end;
        EXPECT_EQ(u->photo->size(), c.length) << c.end;
    }
}

TEST(RecordBounds, TooShortForHeadOrPrefix) {
    // Bound 12 cuts the head (5 + 8 > 12), so nothing is written. Bounds 13 and 22 hold the head
    // but not prefix plus flags (13 + 10 > 22), so the head is copied and the prefix stays zero.
    Bytes frame = recordFrame(0, 0);
    znt::test::LogCapture log;
    EXPECT_FALSE(decode(frame, 12).info);
    EXPECT_TRUE(log.contains("Invalid param buffer length (pos + 8 > len) : pos = 5, len = 12"));
    for (std::size_t end : {13u, 22u}) {
        auto d = decode(frame, end);
        EXPECT_FALSE(d.info);
        EXPECT_EQ(0, std::memcmp(d.head.data(), HEAD, 8));
        EXPECT_EQ(d.prefix, (std::array<std::uint8_t, 8>{}));
        EXPECT_TRUE(log.contains("Invalid param buffer length ( pos + 8 + 2 > len) : pos = 13, len = " +
                                 std::to_string(end)));
    }
}

TEST(FlaggedRecord, NoFlagsGiveOnlyThePrefix) {
    // No flag bits: the record is the prefix alone, and every text, the photo and the raw text
    // area stay empty or zero.
    auto d = decode(recordFrame(0x00, 0x00));
    ASSERT_TRUE(d.info);
    EXPECT_EQ(d.info->prefixHex, "0123456789ABCDEF");
    EXPECT_FALSE(d.info->flagBit);
    EXPECT_EQ(d.info->photoKind, 0);
    EXPECT_FALSE(d.info->photo);
    EXPECT_TRUE(d.info->name.empty() && d.info->idNumber.empty() && d.info->cardType.empty());
    EXPECT_EQ(d.info->rawText, (std::array<std::uint8_t, 256>{}));
}

TEST(FlaggedRecord, EveryFieldInOrder) {
    // 0x08 in flag0 brings the WLT photo. The eight flag1 bits and flag0's low three bits give the
    // ten texts listed, in order, plus flagBit, which carries no field.
    Bytes frame = recordFrame(0x07 | 0x08, 0xFF);
    for (const char *text : {"Name", "Sex", "Nation", "Birth", "Address", "110101199001011234", "Issuer", "From",
                             "To", "Extra"})
        appendField(frame, std::string_view(text));
    appendField(frame, wltPhoto());
    auto d = decode(frame);
    ASSERT_TRUE(d.info);
    const UserInfo &u = *d.info;
    EXPECT_TRUE(u.flagBit);
    EXPECT_EQ(u.name, "Name");
    EXPECT_EQ(u.sexText, "Sex");
    EXPECT_EQ(u.nationText, "Nation");
    EXPECT_EQ(u.birthDate, "Birth");
    EXPECT_EQ(u.address, "Address");
    EXPECT_EQ(u.idNumber, "110101199001011234");
    EXPECT_EQ(u.issuer, "Issuer");
    EXPECT_EQ(u.validFrom, "From");
    EXPECT_EQ(u.validTo, "To");
    EXPECT_EQ(u.extraText, "Extra");
    EXPECT_EQ(u.cardType, "");
    EXPECT_EQ(u.photoKind, 1);
    EXPECT_EQ(u.photoLength, 1024u);
    EXPECT_EQ(*u.photo, wltPhoto());
    // In a flagged record photo and rawWlt point at the same block.
    EXPECT_EQ(u.photo.get(), u.rawWlt.get());
    // 0x07 | 0x08 comes back as written, 0x0F.
    EXPECT_EQ(d.flags[0], 0x0F);
    EXPECT_EQ(d.flags[1], 0xFF);
    // Flagged texts stay the bytes received; nothing is set from codes.
    EXPECT_TRUE(u.sexCode.empty() && u.nationCode.empty());
}

TEST(FlaggedRecord, CardTypeFromTheNumber) {
    // With no raw block the type comes from the number. The 18-character numbers beginning 9 and 8
    // give Y and J, and the 15-character one gives I. A resident number, or none, gives an empty
    // type.
    struct Case { const char *number; const char *type; } cases[] = {
        {"910000198512120021", "Y"}, {"810000198512120021", "J"}, {"110090010112345", "I"},
        {"110101199001011234", ""},  {"", ""},
    };
    for (const auto &c : cases) {
        // flag1 0x41 brings the one number field and sets flagBit, which the check below confirms.
        Bytes frame = recordFrame(0x00, 0x41);
        appendField(frame, std::string_view(c.number));
        auto u = decode(frame).info;
        ASSERT_TRUE(u);
        EXPECT_EQ(u->idNumber, c.number);
        EXPECT_EQ(u->cardType, c.type) << c.number;
        EXPECT_TRUE(u->flagBit);
    }
}

TEST(FlaggedRecord, TextStopsAtAZeroByte) {
    Bytes frame = recordFrame(0x00, 0x06);
    // The length says 4, but the text ends at the zero byte. All 4 bytes are still skipped, so the
    // sex field is read from its own place.
    appendField(frame, Bytes{'A', 'B', 0, 'C'});
    appendField(frame, std::string_view("M"));
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "AB");
    EXPECT_EQ(u->sexText, "M");
}

TEST(FlaggedRecord, ShortWltPhotoIsKeptWithItsLength) {
    Bytes frame = recordFrame(0x08, 0x00);
    // 1000 bytes where 1024 are expected: the decoder logs the length but keeps the short photo
    // and reports 1000.
    appendField(frame, wltPhoto(1000));
    znt::test::LogCapture log;
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    EXPECT_TRUE(log.contains("[error] [UserInfoUtil::decodeUserInfo] Invalid WLT data length"));
    EXPECT_EQ(u->photoKind, 1);
    EXPECT_EQ(u->photoLength, 1000u);
    EXPECT_EQ(u->rawWlt.get(), u->photo.get());
}

TEST(FlaggedRecord, WltPhotoWinsOverTheOtherPhoto) {
    // 0x18 sends both photos. Here the WLT photo keeps photoKind 1, unlike the raw case, where the
    // other photo replaces it.
    Bytes frame = recordFrame(0x18, 0x00);
    appendField(frame, wltPhoto());
    appendField(frame, Bytes(10, 0xEE));
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->photoKind, 1);
    EXPECT_EQ(*u->photo, wltPhoto());
}

TEST(FlaggedRecord, OtherPhotoAlone) {
    Bytes frame = recordFrame(0x10, 0x00);
    appendField(frame, Bytes(10, 0xEE));
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->photoKind, 2);
    EXPECT_EQ(*u->photo, Bytes(10, 0xEE));
    // Without a WLT field rawWlt stays null.
    EXPECT_FALSE(u->rawWlt);
}

TEST(FlaggedRecord, FieldsFromTheBoundOnStayEmpty) {
    Bytes frame = recordFrame(0x01, 0x06);
    appendField(frame, std::string_view("Name"));
    appendField(frame, std::string_view("Sex"));
    appendField(frame, std::string_view("From"));
    // Body start, two length bytes and the four bytes of Name. The bound sits exactly at the sex
    // field, so later fields are simply absent and the record is still returned.
    std::size_t afterName = 23 + 6;
    auto u = decode(frame, afterName).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "Name");
    EXPECT_TRUE(u->sexText.empty());
    EXPECT_TRUE(u->validFrom.empty());
}

TEST(FlaggedRecord, FieldRunningPastTheBoundIsCut) {
    Bytes frame = recordFrame(0x01, 0x06);
    appendField(frame, std::string_view("Name"));
    appendField(frame, std::string_view("Female"));
    appendField(frame, std::string_view("From"));
    // The sex field's length bytes lie at 29 and 30, its data from 31.
    const std::size_t sexAt = 23 + 6;
    znt::test::LogCapture log;
    // Three of the six bytes of the sex field lie before the bound.
    auto u = decode(frame, sexAt + 2 + 3).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "Name");
    EXPECT_EQ(u->sexText, "Fem");
    EXPECT_TRUE(u->validFrom.empty());
    EXPECT_TRUE(log.contains("Field data runs past the buffer : pos = 29, datalen = 6, len = 34"));
    // Only one byte of its length field lies before the bound.
    log.clear();
    // Bound 30 holds only the first length byte, so sex gets nothing and the log names pos 29 and
    // len 30.
    u = decode(frame, sexAt + 1).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, "Name");
    EXPECT_TRUE(u->sexText.empty());
    EXPECT_TRUE(log.contains("Field length runs past the buffer : pos = 29, len = 30"));
}

TEST(FlaggedRecord, PhotoRunningPastTheBoundIsCut) {
    Bytes frame = recordFrame(0x08, 0x00);
    appendField(frame, wltPhoto());
    // The frame is 23 + 2 + 1024 = 1049 bytes. Bound 1025 leaves 1000 photo bytes after the data
    // start at 25, and photoLength reports what arrived.
    auto u = decode(frame, frame.size() - 24).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->photoLength, 1000u);
    const Bytes photo = wltPhoto();
    EXPECT_EQ(*u->photo, Bytes(photo.begin(), photo.begin() + 1000));
}

TEST(FlaggedRecord, TextLongerThan256BytesKeepsItsFirst256AndTheNextFieldStaysInPlace) {
    Bytes frame = recordFrame(0x00, 0x06);
    // A 300-byte text: name keeps its first 256 bytes, but the decoder moves on by the full
    // length, so F is read at its real place.
    appendField(frame, std::string(300, 'N'));
    appendField(frame, std::string_view("F"));
    znt::test::LogCapture log;
    auto u = decode(frame).info;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->name, std::string(256, 'N'));
    EXPECT_EQ(u->sexText, "F");
    EXPECT_TRUE(log.contains("Text field too long"));
}

TEST(RawDecoder, CalledDirectly) {
    Bytes block = rawBlock(residentCard());
    // Buffer, start position and bound; 1279 is one byte short of a block.
    EXPECT_FALSE(decodeUserInfoRaw(block.data(), 0, 1279));
    auto u = decodeUserInfoRaw(block.data(), 0, block.size());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->idNumber, "110101199001011234");
    // Without the record around the block no prefix is read, so prefixHex stays empty.
    EXPECT_TRUE(u->prefixHex.empty());
}

TEST(CodeText, Sex) {
    // Only the exact one-character codes 1 and 2 have names. A leading blank, a second digit or an
    // empty code gives an empty text.
    struct Case { const char *code; std::u8string_view text; } cases[] = {
        {"1", u8"男"}, {"2", u8"女"}, {"0", u8""}, {"9", u8""}, {"12", u8""}, {"", u8""}, {" 1", u8""},
    };
    for (const auto &c : cases) EXPECT_EQ(UserInfoUtil::sexCodeToText(c.code), utf8(c.text)) << c.code;
}

TEST(CodeText, Nation) {
    // Blanks and tabs around the code are skipped and leading zeros count for nothing. Reading
    // stops at the first non-digit, so 12X is code 12. Twenty nines give empty rather than
    // wrapping into a known code, and 57, 0 and 99 have no name.
    struct Case { const char *code; std::u8string_view text; } cases[] = {
        {"1", u8"汉族"},   {"01", u8"汉族"},         {" 01", u8"汉族"},        {"01\t", u8"汉族"},
        {"02", u8"蒙古族"}, {"29", u8"柯尔克孜族"},   {"43", u8"乌孜别克族"},  {"56", u8"基诺族"},
        {"81", u8"穿青人族"}, {"97", u8"其他"},       {"98", u8"外国血统中国籍人士"}, {"57", u8""},
        {"0", u8""},       {"99", u8""},             {"AB", u8""},            {"", u8""},
        {"   ", u8""},     {"12X", u8"侗族"},          {"0000000000000000000001", u8"汉族"},
        {"99999999999999999999", u8""},
    };
    for (const auto &c : cases) EXPECT_EQ(UserInfoUtil::nationCodeToText(c.code), utf8(c.text)) << c.code;
}

// The whole table, code by code as GB 3304 numbers them: a name at the wrong
// code, or a code without its name, shows.
TEST(CodeText, NationTableCodeByCode) {
    const std::u8string_view names[56] = {
        u8"汉族",     u8"蒙古族",   u8"回族",       u8"藏族",     u8"维吾尔族", u8"苗族",     u8"彝族",
        u8"壮族",     u8"布依族",   u8"朝鲜族",     u8"满族",     u8"侗族",     u8"瑶族",     u8"白族",
        u8"土家族",   u8"哈尼族",   u8"哈萨克族",   u8"傣族",     u8"黎族",     u8"傈僳族",   u8"佤族",
        u8"畲族",     u8"高山族",   u8"拉祜族",     u8"水族",     u8"东乡族",   u8"纳西族",   u8"景颇族",
        u8"柯尔克孜族", u8"土族",   u8"达斡尔族",   u8"仫佬族",   u8"羌族",     u8"布朗族",   u8"撒拉族",
        u8"毛南族",   u8"仡佬族",   u8"锡伯族",     u8"阿昌族",   u8"普米族",   u8"塔吉克族", u8"怒族",
        u8"乌孜别克族", u8"俄罗斯族", u8"鄂温克族", u8"德昂族",   u8"保安族",   u8"裕固族",   u8"京族",
        u8"塔塔尔族", u8"独龙族",   u8"鄂伦春族",   u8"赫哲族",   u8"门巴族",   u8"珞巴族",   u8"基诺族",
    };
    // Runs well past the highest named code, 98, and asks for each code both bare and zero-padded
    // to two digits, e.g. 7 and 07.
    for (int code = 0; code <= 120; ++code) {
        std::u8string_view name = u8"";
        // Codes 1..56 map onto the table in order; 81, 97 and 98 are the only other named codes,
        // and every other code must give an empty text.
        if (code >= 1 && code <= 56) name = names[code - 1];
        if (code == 81) name = u8"穿青人族";
        if (code == 97) name = u8"其他";
        if (code == 98) name = u8"外国血统中国籍人士";
        char padded[8];
        std::snprintf(padded, sizeof padded, "%02d", code);
        EXPECT_EQ(UserInfoUtil::nationCodeToText(std::to_string(code)), utf8(name)) << code;
        EXPECT_EQ(UserInfoUtil::nationCodeToText(padded), utf8(name)) << padded;
    }
}

} // namespace
