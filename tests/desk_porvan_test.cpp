// The reader wrapper against the stand-in SDK loaded from a temporary
// program folder: loading, the port scan, base reads, the additional
// address, the photo files, the self test's calls, the room left in the
// SDK's buffers and the status texts; and the stand-in's own bounds.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GbkText.h"
#include "desk/StandInSdk.h"
#include "uPorvan.h"
#include "uPublic.h"

using namespace porvan;
using porvan::test::StandInFolder;

namespace {

// Builds the inclusive list from first to last, so range(1001, 1016) gives 16 ports; the list is
// empty when first is greater than last.
std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int p = first; p <= last; ++p) v.push_back(p);
    return v;
}

// ---- status texts -------------------------------------------------------------

struct StatusCase {
    // Kind 1 picks the razapi.dll table and kind 2 the wltdec.dll table. Any other kind, such as
    // 0, 3 or -1, gets the unknown-call text whatever the code.
    int kind, code;
    const char *text;
};

class StatusTextTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTable, GivesTheText) {
    // The expected text comes from the case itself, so each row of the table below is one
    // independent check.
    EXPECT_EQ(TPorvan::StatusText(GetParam().kind, GetParam().code), GetParam().text);
}

// Beside each listed code, the table also tries codes just outside each list: 0, 0x42 and 0x100
// for kind 1, and -5, 5 and 0x90 for kind 2. Each of these must fall to that kind's unknown text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusTextTable,
    ::testing::Values(StatusCase{1, 0x01, "端口打开失败/端口尚未打开/端口号不合法"},
                      StatusCase{1, 0x02, "PC接收超时，在规定的时间内未接收到规定长度的数据。"},
                      StatusCase{1, 0x03, "PC判断校验和错"}, StatusCase{1, 0x04, "USB设备未配置"},
                      StatusCase{1, 0x05, "该SAM串口不可用，只在RAZ_GetCOMBaud时才有可能返回"},
                      StatusCase{1, 0x06, "USB设备被禁用"}, StatusCase{1, 0x10, "SAM判断校验和错"},
                      StatusCase{1, 0x11, "SAM接收超时，在规定的时间内未接收到规定长度的数据。"},
                      StatusCase{1, 0x21, "接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误"},
                      StatusCase{1, 0x23, "越权的操作申请"}, StatusCase{1, 0x31, "卡认证机具失败"},
                      StatusCase{1, 0x32, "机具认证卡失败"}, StatusCase{1, 0x33, "信息验证错误"},
                      StatusCase{1, 0x34, "尚未找卡，不能进行对卡的操作"}, StatusCase{1, 0x40, "无法识别的卡类型"},
                      StatusCase{1, 0x41, "读卡操作失败"}, StatusCase{1, 0x50, "写卡操作失败"},
                      StatusCase{1, 0x60, "自检失败，不能接收命令"}, StatusCase{1, 0x61, "用户登录失败"},
                      StatusCase{1, 0x66, "KDC没有下载正式密钥"}, StatusCase{1, 0x80, "找卡不成功"},
                      StatusCase{1, 0x81, "选卡不成功"}, StatusCase{1, 0x90, "操作成功"},
                      StatusCase{1, 0x91, "没有该项内容"}, StatusCase{1, 0x9F, "返回找卡成功信息"},
                      StatusCase{1, 0xFF, "未选择需要测试的函数！"},
                      StatusCase{1, 0, "未知的razapi.dll错误类型"}, StatusCase{1, 0x42, "未知的razapi.dll错误类型"},
                      StatusCase{1, 0x100, "未知的razapi.dll错误类型"}, StatusCase{2, 1, "正确"},
                      StatusCase{2, 0, "读卡错误"}, StatusCase{2, -1, "相片解码错误"},
                      StatusCase{2, -2, "wlt文件后缀错误"}, StatusCase{2, -3, "wlt文件打开错误"},
                      StatusCase{2, -4, "wlt文件格式错误"}, StatusCase{2, -6, "设备连接错误"},
                      StatusCase{2, -5, "未知的wltdec.dll错误类型"}, StatusCase{2, 5, "未知的wltdec.dll错误类型"},
                      StatusCase{2, 0x90, "未知的wltdec.dll错误类型"}, StatusCase{3, 1, "未知的调用类型"},
                      StatusCase{0, 0x90, "未知的调用类型"}, StatusCase{-1, 1, "未知的调用类型"}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so a minus sign is spelled out
        // and codes appear in decimal. Kind 2 with code -6 becomes "Kind2CodeMinus6", and code
        // 0x90 becomes "Code144".
        auto n = [](int v) { return (v < 0 ? "Minus" : "") + std::to_string(v < 0 ? -v : v); };
        return "Kind" + n(info.param.kind) + "Code" + n(info.param.code);
    });

// ---- loading --------------------------------------------------------------------

TEST(PorvanLoad, MissingLibraryNamesTheFileLookedFor) {
    // Sdk::None makes a folder with no library in it, so the load must fail.
    StandInFolder folder(StandInFolder::Sdk::None);
    TPorvan reader(1, 0);
    // The message is preset so the test shows that LoadSdk replaces it rather than leaving or
    // extending it.
    std::string message = "old";
    EXPECT_FALSE(reader.LoadSdk(message));
    EXPECT_EQ(message, "错误：未打开libcardsdk.so！请确保libcardsdk.so与执行文件在同一目录下！");
    EXPECT_FALSE(reader.Loaded());
    // Without an SDK nothing is called: an open fails like a failing SDK.
    EXPECT_EQ(reader.OpenPort(1001), 0);
    // The failed open sets the shared sdkFailed flag, just as an SDK that answers with a failure
    // would.
    EXPECT_TRUE(sdkFailed);
    int result = -1;
    reader.ReadBase(result);
    // 2 is the failing-read result, the same value the read tests get for a read error or an empty
    // reader.
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(reader.ReadNewAddress());
}

TEST(PorvanLoad, LibraryLackingACalledEntryPointFailsNamingIt) {
    // Here the library is present but lacks one entry point that the wrapper calls.
    StandInFolder folder(StandInFolder::Sdk::LacksGetAppAddress);
    std::string message;
    {
        TPorvan reader(1, 0);
        EXPECT_FALSE(reader.LoadSdk(message));
        EXPECT_FALSE(reader.Loaded());
        EXPECT_EQ(message, "错误：libcardsdk.so缺少函数GetAppAddress，无法读卡！");
        EXPECT_EQ(reader.OpenPort(1001), 0); // nothing bound is called
    }
    EXPECT_TRUE(folder.calls().empty());
}

TEST(PorvanLoad, LoadsAndFreesTheStandIn) {
    StandInFolder folder(StandInFolder::Sdk::None);
    std::filesystem::copy_file(std::filesystem::path(PORVAN_STANDIN_DIR) / CARDSDK_LIBRARY,
                               folder.file(CARDSDK_LIBRARY));
    std::string lib = folder.file(CARDSDK_LIBRARY).string();
    {
        TPorvan reader(1, 0);
        std::string message = "old";
        ASSERT_TRUE(reader.LoadSdk(message));
        EXPECT_EQ(message, "");
        EXPECT_TRUE(reader.Loaded());
        // RTLD_NOLOAD returns a handle only if the library is already loaded. It also raises the
        // reference count, which the dlclose below gives back.
        void *still = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(still, nullptr);
        ::dlclose(still);
    }
    // Once the reader is destroyed the library is no longer loaded, so its destructor dropped the
    // last reference.
    EXPECT_EQ(::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// ---- the port scan -------------------------------------------------------------------

struct ScanCase {
    const char *name;
    const char *ports;
    bool found;
    int port;
    std::vector<int> opened; // InitComm's ports, in order
    bool failed;             // sdkFailed afterwards
};

class PortScan : public ::testing::TestWithParam<ScanCase> {
protected:
    StandInFolder folder;
};

TEST_P(PortScan, FindsTheFirstReaderUsbFirst) {
    const ScanCase &c = GetParam();
    // Each "port.N = v" line sets what InitComm returns on port N, and "port.other" covers every
    // unlisted port.
    folder.scenario(c.ports);
    TPorvan reader(1, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    // The reader's port holds the port that was found, or 0 when none was.
    EXPECT_EQ(reader.FindPort(), c.found);
    EXPECT_EQ(reader.port, c.port);
    EXPECT_EQ(folder.initCommPorts(), c.opened);
    EXPECT_EQ(sdkFailed.load(), c.failed);
    // Quenda.ini gets Sys/PortNum only when a reader is found; after a failed scan the key reads
    // empty.
    EXPECT_EQ(IniReadText("Sys", "PortNum", folder.file("Quenda.ini")), c.found ? std::to_string(c.port) : "");
}

// This is the scan order: USB ports 1001 to 1016 first, then serial ports 1 to 16, 32 in all.
std::vector<int> allPorts() {
    std::vector<int> v = range(1001, 1016), serial = range(1, 16);
    v.insert(v.end(), serial.begin(), serial.end());
    return v;
}

// Only a result of exactly 1 counts as opened; 2 and 0x90 make the scan go on. A -1 ends the scan
// at once and sets sdkFailed. With -1 everywhere, only 1001 is tried. A reader on port 16 alone is
// found only after all 32 opens.
INSTANTIATE_TEST_SUITE_P(
    Readers, PortScan,
    ::testing::Values(
        ScanCase{"UsbBeforeSerial", "port.1 = 1\nport.1001 = 1\n", true, 1001, {1001}, false},
        ScanCase{"OnlyCom16", "port.16 = 1\n", true, 16, allPorts(), false},
        ScanCase{"None", "", false, 0, allPorts(), false},
        ScanCase{"NotOpenedIsAnyResultButOne", "port.1001 = 2\nport.1002 = 0x90\nport.1003 = 1\n", true, 1003,
                 {1001, 1002, 1003}, false},
        ScanCase{"MinusOneStopsTheScan", "port.1003 = -1\nport.1005 = 1\n", false, 0, {1001, 1002, 1003}, true},
        ScanCase{"MinusOneEverywhere", "port.other = -1\n", false, 0, {1001}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The stop request is asked before each port. It returns true on the fourth ask, so three ports
// are opened and nothing is written to Quenda.ini.
TEST(PortScanStop, AStopRequestEndsTheScanBeforeTheNextPort) {
    StandInFolder folder;
    TPorvan reader(1, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    int asked = 0;
    EXPECT_FALSE(reader.FindPort([&] { return ++asked > 3; }));
    EXPECT_EQ(folder.initCommPorts(), (std::vector<int>{1001, 1002, 1003}));
    EXPECT_FALSE(folder.exists("Quenda.ini"));
}

// ---- reads -------------------------------------------------------------------------

class PorvanRead : public ::testing::Test {
protected:
    // Every test here starts from the same scenario, and OpenPort(1) returns 1 when port 1 opens.
    void SetUp() override {
        folder.scenario(scenario);
        ASSERT_TRUE(reader.LoadSdk(message));
        ASSERT_EQ(reader.OpenPort(1), 1);
    }
    // A base read followed by the additional address, as each poll does.
    int poll(bool *addressRead = nullptr) {
        int result = -1;
        reader.ReadBase(result);
        if (result == 1) {
            bool ok = reader.ReadNewAddress();
            if (addressRead) *addressRead = ok;
        }
        return result;
    }
    bool photoIsEmpty() const {
        return std::all_of(std::begin(reader.card.Photo), std::end(reader.card.Photo), [](auto b) { return b == 0; });
    }

    // The "reads" list is used one entry per ReadBase: card A, card B, a failure with 0x41, an
    // empty reader, card C, then card D.
    static constexpr const char *scenario =
        "port.1 = 1\n"
        "reads = A B fail:0x41 none C D\n"
        "card.A.name = 张三\n"
        "card.A.sex = 男\n"
        "card.A.nation = 汉\n"
        "card.A.birth = 19800102\n"
        "card.A.address = 北京市东城区景山前街4号\n"
        "card.A.idnumber = 110101198001020012\n"
        "card.A.authority = 北京市公安局东城分局\n"
        "card.A.validfrom = 20050714\n"
        "card.A.validto = 20250714\n"
        "card.A.newaddress = 北京市西城区德胜门外大街1号\n"
        "card.A.photo = 7\n"
        "card.B.name = 李四\n"
        "card.B.idnumber = 110101199001010011\n"
        "card.B.photo.files = none\n"
        "card.C.name = 王五\n"
        "card.C.newaddress = 上海市\n"
        "card.C.newaddress.result = 0x41\n"
        // A name and an authority that fill their fields to the last byte.
        "card.D.name = 欧阳一二三四五六七八九十甲乙丙A\n"
        "card.D.authority = 内蒙古自治区呼和浩特市公安局甲X\n"
        "card.D.sex = 女\n"
        "card.D.validfrom = 20200101\n"
        "card.D.validto = 长期\n";

    // Members are built in declaration order and destroyed in reverse. The reader, and with it the
    // SDK, is therefore gone before the folder's destructor runs.
    StandInFolder folder;
    TPorvan reader{1, 0};
    std::string message;
};

TEST_F(PorvanRead, ACardWithoutAddressOrPhotoKeepsNothingOfThePreviousCard) {
    bool address = false;
    ASSERT_EQ(poll(&address), 1);
    EXPECT_TRUE(address);
    EXPECT_EQ(fieldText(reader.card.Name), "张三");
    EXPECT_EQ(fieldText(reader.card.Sex), "男");
    EXPECT_EQ(fieldText(reader.card.Nation), "汉");
    EXPECT_EQ(fieldText(reader.card.Birth), "19800102");
    EXPECT_EQ(fieldText(reader.card.Address), "北京市东城区景山前街4号");
    EXPECT_EQ(fieldText(reader.card.IdNumber), "110101198001020012");
    EXPECT_EQ(fieldText(reader.card.Authority), "北京市公安局东城分局");
    EXPECT_EQ(fieldText(reader.card.ValidFrom), "20050714");
    EXPECT_EQ(fieldText(reader.card.ValidTo), "20250714");
    EXPECT_EQ(fieldText(reader.card.NewAddress), "北京市西城区德胜门外大街1号");
    // XP.wlt is the photo file this read wrote. The card's Photo array holds exactly its bytes.
    std::string wlt = folder.read("XP.wlt");
    ASSERT_EQ(wlt.size(), kPhotoSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(reader.card.Photo), kPhotoSize), wlt);
    EXPECT_FALSE(folder.read("zp.bmp").empty());
    // photo.bmp is a copy of zp.bmp.
    EXPECT_EQ(folder.read("photo.bmp"), folder.read("zp.bmp"));

    // B has no additional address (0x91) and its read leaves no photo files.
    ASSERT_EQ(poll(&address), 1);
    EXPECT_TRUE(address);
    EXPECT_EQ(fieldText(reader.card.Name), "李四");
    // B's scenario gives no address, so the field is empty rather than still holding A's address.
    EXPECT_EQ(fieldText(reader.card.Address), "");
    EXPECT_EQ(fieldText(reader.card.NewAddress), "");
    EXPECT_TRUE(photoIsEmpty());
    EXPECT_FALSE(folder.exists("XP.wlt"));
    EXPECT_FALSE(folder.exists("zp.bmp"));
    EXPECT_FALSE(folder.exists("photo.bmp"));
}

TEST_F(PorvanRead, FailedReadsGiveTwoAndAFailingAddressIsNotRead) {
    ASSERT_EQ(poll(), 1); // A
    ASSERT_EQ(poll(), 1); // B
    EXPECT_EQ(poll(), 2); // fail:0x41
    EXPECT_EQ(fieldText(reader.card.Name), "");
    EXPECT_EQ(poll(), 2); // none
    bool address = true;
    // C's newaddress.result of 0x41 makes the additional read fail. NewAddress is then cleared,
    // not filled with C's text.
    ASSERT_EQ(poll(&address), 1); // C: Read_Content(3) fails
    EXPECT_FALSE(address);
    EXPECT_EQ(fieldText(reader.card.Name), "王五");
    EXPECT_EQ(fieldText(reader.card.NewAddress), "");
}

TEST_F(PorvanRead, FullFieldsAreReadToTheirLastByteOnly) {
    // Five polls use up A, B, the failure, the empty reader and C; the sixth poll reads D.
    for (int i = 0; i < 5; ++i) poll();
    ASSERT_EQ(poll(), 1); // D
    // The field holds no terminating zero. fieldText must still stop at the field's end and take
    // nothing from the next field.
    EXPECT_EQ(fieldBytes(reader.card.Name).size(), sizeof reader.card.Name);
    EXPECT_EQ(fieldText(reader.card.Name), "欧阳一二三四五六七八九十甲乙丙A");
    EXPECT_EQ(fieldBytes(reader.card.Authority).size(), sizeof reader.card.Authority);
    EXPECT_EQ(fieldText(reader.card.Authority), "内蒙古自治区呼和浩特市公安局甲X");
    // ValidTo keeps whatever text the card gives, here a word rather than a date.
    EXPECT_EQ(fieldText(reader.card.ValidTo), "长期");
}

// A card left on the reader brings the same photo every cycle: photo.bmp is
// then kept as it is, unless it is no longer private; another card's photo
// replaces it.
TEST(PorvanPhotoKept, TheSamePhotoIsNotWrittenAgain) {
    namespace fs = std::filesystem;
    StandInFolder folder;
    folder.scenario("port.1 = 1\nreads = A A A B\ncard.A.photo = 3\ncard.B.photo = 9\n");
    TPorvan reader(1, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    ASSERT_EQ(reader.OpenPort(1), 1);
    const fs::path shown = folder.file("photo.bmp");
    // lstat does not follow a link and yields 0 when the file is missing. A changed inode shows
    // the file was replaced rather than left alone.
    auto inode = [&] {
        struct stat st {};
        return ::lstat(shown.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    int result = 0;
    reader.ReadBase(result);
    ASSERT_EQ(result, 1);
    const std::string photoA = folder.read("photo.bmp");
    const auto first = inode();
    reader.ReadBase(result);
    // The second read of the same card leaves photo.bmp untouched.
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(folder.read("photo.bmp"), photoA);

    // Read bits for group and others make the file no longer private. The next read then replaces
    // it with a fresh owner-only file holding the same picture.
    fs::permissions(shown, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    reader.ReadBase(result);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(fs::status(shown).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(folder.read("photo.bmp"), photoA);

    // The fourth read is card B, whose different photo replaces A's.
    reader.ReadBase(result);
    EXPECT_EQ(folder.read("photo.bmp"), folder.read("zp.bmp"));
    EXPECT_NE(folder.read("photo.bmp"), photoA);
}

struct PhotoCase {
    // Lists which of XP.wlt and zp.bmp card B's read leaves behind: both, one of them, or none.
    const char *files;
    bool wlt, bmp;
};

class PhotoFiles : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoFiles, OnlyWhatThisReadWroteIsUsed) {
    StandInFolder folder;
    folder.scenario(std::string("port.1 = 1\nreads = A B\ncard.A.photo = 3\ncard.B.photo = 9\ncard.B.photo.files = ") +
                    GetParam().files + "\n");
    TPorvan reader(1, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    ASSERT_EQ(reader.OpenPort(1), 1);
    int result = 0;
    reader.ReadBase(result); // A leaves both files and photo.bmp
    ASSERT_EQ(result, 1);
    std::string photoA = folder.read("photo.bmp");
    reader.ReadBase(result);
    ASSERT_EQ(result, 1);
    std::string photo(reinterpret_cast<const char *>(reader.card.Photo), kPhotoSize);
    // Without a fresh XP.wlt the photo is all zeros, even though A's older file was there before.
    EXPECT_EQ(photo, GetParam().wlt ? folder.read("XP.wlt") : std::string(kPhotoSize, '\0'));
    // photo.bmp exists only if this read wrote zp.bmp; A's copy does not survive.
    EXPECT_EQ(folder.exists("photo.bmp"), GetParam().bmp);
    if (GetParam().bmp) {
        EXPECT_EQ(folder.read("photo.bmp"), folder.read("zp.bmp"));
        EXPECT_NE(folder.read("photo.bmp"), photoA);
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, PhotoFiles,
                         ::testing::Values(PhotoCase{"both", true, true}, PhotoCase{"wlt", true, false},
                                           PhotoCase{"bmp", false, true}, PhotoCase{"none", false, false}),
                         [](const auto &info) { return std::string(info.param.files); });

TEST(PorvanSelfTestCalls, BuffersAreReadWithinTheirSize) {
    StandInFolder folder;
    // 35 characters of SAM number and 40 of card number: more than the
    // buffers hold.
    folder.scenario("port.1001 = 1\nsam = 05.01-20240101-0001234567-12345678\n"
                    "cardnumber = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\n");
    TPorvan reader(1001, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    int status = 0;
    // Before InitComm the port is not open: the text is empty and the status is 0x01.
    EXPECT_EQ(reader.GetSAMIDToStr(1001, status), ""); // port not open yet
    EXPECT_EQ(status, 0x01);
    EXPECT_EQ(reader.InitComm(1001), 1);
    // Only 31 of the 35 characters are kept.
    EXPECT_EQ(reader.GetSAMIDToStr(1001, status), "05.01-20240101-0001234567-12345");
    EXPECT_EQ(status, 0x90);
    EXPECT_EQ(reader.Read_Content(5), 1);
    // Read_Content(5) leaves the card number in IINSNDN.bin, and CardNumberText keeps 29 of its 40
    // characters.
    EXPECT_EQ(TPorvan::CardNumberText(), "0123456789ABCDEFGHIJKLMNOPQRS");
    reader.CloseComm();
    EXPECT_EQ(reader.Read_Content(5), -6);

    std::filesystem::remove(folder.file("IINSNDN.bin"));
    // With the file gone, CardNumberText gives an empty text.
    EXPECT_EQ(TPorvan::CardNumberText(), "");
    folder.write("IINSNDN.bin", std::string("12345\0garbage", 13));
    // The text ends at the first zero byte.
    EXPECT_EQ(TPorvan::CardNumberText(), "12345");
    // Up to 29 bytes count, whatever the file's size.
    folder.write("IINSNDN.bin", "0123456789ABCDEFGHIJKLMNOPQRS" + std::string(100000, 'T'));
    EXPECT_EQ(TPorvan::CardNumberText(), "0123456789ABCDEFGHIJKLMNOPQRS");
}

// The stand-in loaded into reader from folder, with this scenario.
void loadWith(StandInFolder &folder, TPorvan &reader, const std::string &scenario) {
    // An ASSERT failure here returns only from this helper. The calling test goes on, but the
    // failure is still recorded with the message.
    folder.scenario(scenario);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message)) << message;
}

// An SDK that writes its whole text and a zero, past the size it was given,
// writes into room the program left: nothing else of the record changes,
// and the text is read within its documented size.
TEST(PorvanSdkBuffers, AnSdkWritingPastTheSizeItWasGivenOverrunsNothing) {
    StandInFolder folder;
    const std::string sam = "05.01-20240101-0001234567-1234567890-extra-text-of-a-vendor";
    std::string address;
    for (int i = 0; i < 60; ++i) address += "街"; // 120 GBK bytes, 70 allowed
    TPorvan reader(1001, 0);
    loadWith(folder, reader,
             "port.1001 = 1\ntexts.full = 1\nsam = " + sam + "\nreads = A\ncard.A.name = 张三\n" +
                 "card.A.newaddress = " + address + "\n");
    ASSERT_EQ(reader.OpenPort(1001), 1);
    int status = 0;
    // The SAM text is read within its 31 characters even though the SDK wrote more.
    EXPECT_EQ(reader.GetSAMIDToStr(1001, status), sam.substr(0, 31));
    EXPECT_EQ(status, 0x90);

    int result = 0;
    reader.ReadBase(result);
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(reader.ReadNewAddress());
    // fieldText gives UTF-8, three bytes per character in this source. So 35 GBK characters, 70
    // bytes, compare as 105 bytes.
    EXPECT_EQ(fieldText(reader.card.NewAddress), address.substr(0, 35 * 3)); // 35 characters, 70 bytes
    // Byte 70 is the room after the field, and it keeps the zero.
    EXPECT_EQ(reader.card.NewAddress[70], '\0');
    std::string photo(reinterpret_cast<const char *>(reader.card.Photo), sizeof reader.card.Photo);
    // The photo after the address still equals XP.wlt, so the overrun reached none of it.
    EXPECT_EQ(photo, folder.read("XP.wlt"));
}

// ---- the stand-in SDK's own bounds --------------------------------------------

TEST(StandInSdkBounds, KeepsOnlyTheLatestCallsInMemory) {
    StandInFolder folder;
    TPorvan reader(1001, 0);
    loadWith(folder, reader, "port.1001 = 1\n");
    // Three times the log's capacity makes sure older calls were really dropped.
    const int many = 3 * CARDSDK_STANDIN_LOG_LINES;
    for (int i = 0; i < many; ++i) reader.InitComm(i % 2 ? 1001 : 1002);
    reader.CloseComm();
    auto calls = folder.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(CARDSDK_STANDIN_LOG_LINES));
    EXPECT_EQ(calls.back().function, "CloseComm");
    // The entry before CloseComm is the loop's last InitComm, at index many - 1. That call goes to
    // port 1001 when the index is odd, and its result 1 comes from the port.1001 line.
    EXPECT_EQ(calls[calls.size() - 2].arguments, "1001");
    EXPECT_EQ(calls[calls.size() - 2].result, 1);
}

// The scenario is read again only when it changed, but every change counts,
// also one that keeps the file's size and comes at once.
TEST(StandInSdkBounds, SeesEveryChangeOfTheScenario) {
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        void (*change)(const StandInFolder &, const std::string &);
    } cases[] = {
        {"rewritten in place", [](const StandInFolder &f, const std::string &t) { f.scenario(t); }},
        {"renamed over",
         [](const StandInFolder &f, const std::string &t) {
             f.write("next.scenario", t);
             // Renaming replaces the scenario file in one step, under a new inode.
             fs::rename(f.file("next.scenario"), f.file(CARDSDK_SCENARIO_FILE));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandInFolder folder;
        TPorvan reader(1001, 0);
        loadWith(folder, reader, "port.1001 = 1\n");
        EXPECT_EQ(reader.InitComm(1001), 1);
        EXPECT_EQ(reader.InitComm(1001), 1);
        // "= 7" has the same length as "= 1" and follows the last read at once. Telling the change
        // apart by size or by a coarse timestamp would therefore fail.
        c.change(folder, "port.1001 = 7\n"); // the same size
        EXPECT_EQ(reader.InitComm(1001), 7);
        c.change(folder, "port.1001 = 1\n");
        // Changing the scenario back must be seen as well, so every change counts, not just the
        // first.
        EXPECT_EQ(reader.InitComm(1001), 1);
    }
}

} // namespace
