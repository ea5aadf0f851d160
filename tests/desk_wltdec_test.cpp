// The stand-in photo decoder: it decodes what the stand-in SDK writes into
// the same bitmap the SDK leaves as zp.bmp, and gives the decoder's result
// code for every other input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CardSdkApi.h"
#include "SharedLibrary.h"
#include "StandInPhoto.h"
#include "desk/StandInSdk.h"
#include "uPorvan.h"

using namespace porvan;
using porvan::test::StandInFolder;

namespace {

// Each test gets its own folder, with the decoder library loaded from it, GetBmp resolved, and one
// photo of SIPH_SIZE bytes built by siph_make(5, …).
class WltDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed open ends SetUp before any test body can call through a null entry, and the
        // message shows the library's own error text.
        ASSERT_TRUE(decoder.open(folder.file(WLTDEC_LIBRARY))) << decoder.error();
        getBmp = decoder.entry<GetBmp_fn>("GetBmp");
        ASSERT_NE(getBmp, nullptr);
        unsigned char bytes[SIPH_SIZE];
        siph_make(5, bytes);
        // The photo is kept as a string so that each result-code case can cut, pad or flip its
        // bytes before writing it.
        photo.assign(reinterpret_cast<const char *>(bytes), sizeof bytes);
    }
    // Resolves name inside the test folder and passes link through as the decoder's second
    // argument; it is 1 unless a case sets 0, which gives -6.
    int decode(const std::string &name, int link = 1) { return getBmp(folder.file(name).c_str(), link); }

    StandInFolder folder;
    SharedLibrary decoder;
    GetBmp_fn getBmp = nullptr;
    std::string photo;
};

TEST_F(WltDecoder, DecodesTheSdksPhotoIntoItsBitmap) {
    folder.scenario("port.1 = 1\nreads = A\ncard.A.photo = 4\n");
    TPorvan reader(1, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    ASSERT_EQ(reader.OpenPort(1), 1);
    int result = 0;
    reader.ReadBase(result);
    ASSERT_EQ(result, 1);
    // The SDK's read leaves its photo as XP.wlt, and it is copied under an upper-case suffix. The
    // bitmap is then expected beside it as card.bmp, byte for byte equal to the SDK's zp.bmp.
    folder.write("card.WLT", folder.read("XP.wlt"));

    EXPECT_EQ(decode("card.WLT"), 1);
    std::string bmp = folder.read("card.bmp");
    EXPECT_EQ(bmp, folder.read("zp.bmp"));
    ASSERT_EQ(bmp.size(), static_cast<std::size_t>(SIPH_BMP_SIZE));
    // Reads a little-endian 16-bit field: bytes 0x66 0x00 at offset 18 give 102.
    auto u16 = [&](int at) { return static_cast<unsigned char>(bmp[at]) | static_cast<unsigned char>(bmp[at + 1]) << 8; };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u16(18), 102); // width
    EXPECT_EQ(u16(22), 126); // height
    EXPECT_EQ(u16(28), 24);  // bits per pixel
}

struct DecodeCase {
    const char *name;
    const char *file;   // written before the call; empty: none
    int damage;         // -1: none; else the byte to change
    std::size_t size;   // bytes of the photo written
    int link;
    int result;
};

class WltDecoderResults : public WltDecoder, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(WltDecoderResults, GivesTheResultCode) {
    const DecodeCase &c = GetParam();
    // The photo is cut to size and zero-padded past its end. Size 1000 keeps the first 1000 bytes
    // and size 1025 adds one zero byte, and both give -4.
    std::string bytes = photo.substr(0, std::min(c.size, photo.size()));
    bytes.resize(c.size, '\0');
    // XOR with 0x5A changes the byte whatever its value. The BadMagic, BadWidth and BadCheck cases
    // flip bytes 0, 6 and 300.
    if (c.damage >= 0) bytes[c.damage] = static_cast<char>(bytes[c.damage] ^ 0x5A);
    // The bytes always go to in.wlt. OtherSuffix and NoSuffix then decode a path that was never
    // written, so their -2 shows that the suffix is judged before the file's existence, which
    // gives -3 in the Missing case.
    if (*c.file) folder.write("in.wlt", bytes);
    const char *path = *c.file ? c.file : "in.wlt";
    EXPECT_EQ(decode(path, c.link), c.result);
    // On success the bitmap is in.bmp, and none of the failing cases may leave one.
    EXPECT_EQ(folder.exists("in.bmp"), c.result == 1);
}

// The last argument turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WltDecoderResults,
    ::testing::Values(DecodeCase{"Valid", "in.wlt", -1, 1024, 1, 1},
                      DecodeCase{"OtherSuffix", "in.bmp", -1, 1024, 1, -2},
                      DecodeCase{"NoSuffix", "in", -1, 1024, 1, -2},
                      DecodeCase{"NotAttached", "in.wlt", -1, 1024, 0, -6},
                      DecodeCase{"Missing", "", -1, 1024, 1, -3},
                      DecodeCase{"Short", "in.wlt", -1, 1000, 1, -4},
                      DecodeCase{"Long", "in.wlt", -1, 1025, 1, -4},
                      DecodeCase{"BadMagic", "in.wlt", 0, 1024, 1, -4},
                      DecodeCase{"BadWidth", "in.wlt", 6, 1024, 1, -4},
                      DecodeCase{"BadCheck", "in.wlt", 300, 1024, 1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Calls the entry directly, because decode would build a path from a name.
TEST_F(WltDecoder, NullPathIsASuffixError) { EXPECT_EQ(getBmp(nullptr, 1), -2); }

} // namespace
