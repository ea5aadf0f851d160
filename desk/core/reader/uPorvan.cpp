#include "uPorvan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>

#include "DeskLog.h"
#include "SafeFile.h"
#include "iniunit.h"
#include "uPublic.h"

namespace fs = std::filesystem;

namespace porvan {

static_assert(sizeof(CardRecord) == CARDSDK_RECORD_SIZE && kCardTextRecordSize == CARDSDK_TEXT_RECORD_SIZE &&
              kPhotoSize == CARDSDK_PHOTO_SIZE && sizeof(CardRecord::NewAddress) > CARDSDK_NEW_ADDRESS_MAX);

namespace {

constexpr const char *kPhotoFile = "photo.bmp";
// The card photo's bitmap is tens of KB; anything this large is no photo.
constexpr std::size_t kPhotoBitmapLimit = 4 << 20;

// Every entry point, in the order they are bound. Those this program calls
// must be there; the others are only looked up (and never called), so a
// vendor's library without them still serves.
struct EntryPoint {
    const char *name;
    bool called;
};
constexpr std::array<EntryPoint, 20> kEntryPoints{{
    {"InitComm", true},          {"CloseComm", true},        {"Authenticate", true},
    {"Read_Content", true},      {"GetPeopleName", false},   {"GetPeopleSex", false},
    {"GetPeopleNation", false},  {"GetPeopleAddress", false}, {"GetPeopleBirthday", false},
    {"GetPeopleIDCode", false},  {"GetDepartment", false},   {"GetStartDate", false},
    {"GetEndDate", false},       {"GetReserve", false},      {"GetPhotoBMP", false},
    {"SetBaseData", false},      {"SetPhotoData", false},    {"GetSAMIDToStr", true},
    // Bound at program load in the original; bound here too, so that a
    // missing library can still be reported.
    {"GetIdCardTxtInfo", true},  {"GetAppAddress", true},
}};

struct Text {
    int code;
    const char *text;
};

constexpr Text kSdkTexts[] = {
    {0x01, "端口打开失败/端口尚未打开/端口号不合法"},
    {0x02, "PC接收超时，在规定的时间内未接收到规定长度的数据。"},
    {0x03, "PC判断校验和错"},
    {0x04, "USB设备未配置"},
    {0x05, "该SAM串口不可用，只在RAZ_GetCOMBaud时才有可能返回"},
    {0x06, "USB设备被禁用"},
    {0x10, "SAM判断校验和错"},
    {0x11, "SAM接收超时，在规定的时间内未接收到规定长度的数据。"},
    {0x21, "接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误"},
    {0x23, "越权的操作申请"},
    {0x31, "卡认证机具失败"},
    {0x32, "机具认证卡失败"},
    {0x33, "信息验证错误"},
    {0x34, "尚未找卡，不能进行对卡的操作"},
    {0x40, "无法识别的卡类型"},
    {0x41, "读卡操作失败"},
    {0x50, "写卡操作失败"},
    {0x60, "自检失败，不能接收命令"},
    {0x61, "用户登录失败"},
    {0x66, "KDC没有下载正式密钥"},
    {0x80, "找卡不成功"},
    {0x81, "选卡不成功"},
    {0x90, "操作成功"},
    {0x91, "没有该项内容"},
    {0x9F, "返回找卡成功信息"},
    {0xFF, "未选择需要测试的函数！"},
};
constexpr const char *kSdkUnknown = "未知的razapi.dll错误类型";

constexpr Text kDecoderTexts[] = {
    {1, "正确"},
    {0, "读卡错误"},
    {-1, "相片解码错误"},
    {-2, "wlt文件后缀错误"},
    {-3, "wlt文件打开错误"},
    {-4, "wlt文件格式错误"},
    {-6, "设备连接错误"},
};
constexpr const char *kDecoderUnknown = "未知的wltdec.dll错误类型";
constexpr const char *kKindUnknown = "未知的调用类型";

template <std::size_t N> const char *lookUp(const Text (&table)[N], int code, const char *fallback) {
    for (const auto &t : table)
        if (t.code == code) return t.text;
    return fallback;
}

// Every buffer the SDK writes into has this much room beyond its documented
// size, zeroed, and is read within that size only: an SDK that writes its
// full text and a terminating zero past the size it was given must not
// overrun the program's memory.
constexpr std::size_t kSdkSpareRoom = 256;

template <std::size_t Size> struct SdkBuffer {
    char bytes[Size + kSdkSpareRoom] = {};
    // The documented part: up to its first zero byte, or all of it.
    std::string_view text() const {
        std::size_t n = 0;
        while (n < Size && bytes[n] != '\0') ++n;
        return {bytes, n};
    }
};

// Removes a file a read may leave, so that only what this read writes counts.
void removeStale(const fs::path &file) {
    std::error_code ec;
    if (!fs::remove(file, ec) && ec)
        deskLog().warn("cannot remove {} before the read: {}", file.string(), ec.message());
}

// Replaces target with bytes through a temporary file of its own, so
// photo.bmp is either the old or the new picture, never half of one; it is
// the holder's photo, readable by this user only.
bool replaceFile(const fs::path &target, const std::string &bytes) {
    std::string why;
    if (replaceFileAtomically(target, bytes, kPrivateFileMode, why)) return true;
    deskLog().warn("{}: {}", target.string(), why);
    return false;
}

// Whether target already is this picture, private and of its own (a card
// left on the reader brings the same photo every cycle: rewriting it then
// costs more than the rest of the cycle).
bool holdsAlready(const fs::path &target, const std::string &bytes) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(target, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    if ((st.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) return false;
    if (fs::hard_link_count(target, ec) != 1 || ec) return false;
    if (fs::file_size(target, ec) != bytes.size() || ec) return false;
    return ReadFileToString(target, bytes.size()) == bytes;
}

} // namespace

std::string SdkMissingMessage() {
    return std::string("错误：未打开") + CARDSDK_LIBRARY + "！请确保" + CARDSDK_LIBRARY + "与执行文件在同一目录下！";
}

std::string SdkRefusedMessage(const std::string &refusal) {
    return std::string("错误：未加载") + CARDSDK_LIBRARY + "！" + refusal + "改好后请重新启动程序。";
}

std::string SdkLacksEntryMessage(const char *name) {
    return std::string("错误：") + CARDSDK_LIBRARY + "缺少函数" + name + "，无法读卡！";
}

TPorvan::TPorvan(int port, int mode) : port(port), mode_(mode) { sdkFailed = false; }

TPorvan::~TPorvan() { freeSdk(); }

void TPorvan::freeSdk() {
    initComm_ = nullptr;
    closeComm_ = nullptr;
    authenticate_ = nullptr;
    readContent_ = nullptr;
    getIdCardTxtInfo_ = nullptr;
    getAppAddress_ = nullptr;
    getSamIdToStr_ = nullptr;
    sdkModule_.close();
}

bool TPorvan::LoadSdk(std::string &message) {
    message.clear();
    freeSdk();
    fs::path path = programFile(CARDSDK_LIBRARY);
    if (!sdkModule_.open(path)) {
        deskLog().error("cannot load {}: {}", path.string(), sdkModule_.error());
        message = sdkModule_.refusal().empty() ? SdkMissingMessage() : SdkRefusedMessage(sdkModule_.refusal());
        return false;
    }
    for (const auto &entry : kEntryPoints) {
        if (sdkModule_.symbol(entry.name)) continue;
        if (!entry.called) {
            deskLog().info("{} has no {} (not used)", path.string(), entry.name);
            continue;
        }
        deskLog().error("{} lacks the entry point {}", path.string(), entry.name);
        message = SdkLacksEntryMessage(entry.name);
        freeSdk();
        return false;
    }
    initComm_ = sdkModule_.entry<InitComm_fn>("InitComm");
    closeComm_ = sdkModule_.entry<CloseComm_fn>("CloseComm");
    authenticate_ = sdkModule_.entry<Authenticate_fn>("Authenticate");
    readContent_ = sdkModule_.entry<Read_Content_fn>("Read_Content");
    getSamIdToStr_ = sdkModule_.entry<GetSAMIDToStr_fn>("GetSAMIDToStr");
    getIdCardTxtInfo_ = sdkModule_.entry<GetIdCardTxtInfo_fn>("GetIdCardTxtInfo");
    getAppAddress_ = sdkModule_.entry<GetAppAddress_fn>("GetAppAddress");
    deskLog().info("loaded {}", path.string());
    return true;
}

int TPorvan::OpenPort(int p) {
    sdkFailed = false;
    if (!initComm_) { // no SDK to call counts as a failing call
        sdkFailed = true;
        return 0;
    }
    int result = initComm_(p);
    if (result == CARDSDK_UNUSABLE) sdkFailed = true;
    return result;
}

bool TPorvan::FindPort(const std::function<bool()> &stop) {
    port = 0;
    auto scan = [&](int first, int last, int &found) {
        for (int p = first; p <= last; ++p) {
            if (stop && stop()) return false;
            if (OpenPort(p) == CARDSDK_OPENED) {
                found = p;
                return false;
            }
            if (sdkFailed) return false;
        }
        return true; // go on with the next range
    };
    int found = 0;
    if (scan(CARDSDK_USB_PORT_FIRST, CARDSDK_USB_PORT_LAST, found))
        scan(CARDSDK_SERIAL_PORT_FIRST, CARDSDK_SERIAL_PORT_LAST, found);
    if (found == 0) return false;
    port = found;
    IniStruct settings; // a short-lived one, as each scan makes
    if (!settings.IniStructSavePort(found)) deskLog().warn("cannot save PortNum={}", found);
    deskLog().info("reader found on port {}", found);
    return true;
}

void TPorvan::ReadBase(int &result) {
    result = 0;
    // Nothing of the previous card may survive into this one: a card without
    // an additional address or photo would otherwise show the last person's.
    std::memset(&card, 0, sizeof card);
    removeStale(programFile(CARDSDK_PHOTO_WLT));
    removeStale(programFile(CARDSDK_PHOTO_BMP));
    if (!authenticate_ || !readContent_) {
        result = 2;
        return;
    }
    authenticate_();
    if (readContent_(CARDSDK_READ_BASE) == CARDSDK_READ_OK) {
        FetchCardData();
        result = 1;
    } else {
        result = 2;
    }
}

void TPorvan::FetchCardData() {
    fetchCardTexts();
    // The photo is the file's first kPhotoSize bytes, whatever follows (a
    // link to /dev/zero or a FIFO is refused without a read).
    std::string photo = ReadFileStart(programFile(CARDSDK_PHOTO_WLT), kPhotoSize);
    std::memset(card.Photo, 0, sizeof card.Photo);
    std::memcpy(card.Photo, photo.data(), std::min(photo.size(), sizeof card.Photo));

    fs::path shown = programFile(kPhotoFile);
    std::string bitmap = ReadFileToString(programFile(CARDSDK_PHOTO_BMP), kPhotoBitmapLimit);
    if (bitmap.empty()) {
        // No photo came with this card: show none rather than the last one.
        std::error_code ec;
        fs::remove(shown, ec);
        if (ec) deskLog().warn("cannot remove {}: {}", shown.string(), ec.message());
    } else if (!holdsAlready(shown, bitmap) && !replaceFile(shown, bitmap)) {
        deskLog().warn("cannot write {}", shown.string());
        std::error_code ec;
        fs::remove(shown, ec);
    }
}

// Name to Reserve come through a spare record; NewAddress and Photo are
// not the SDK's to write here.
void TPorvan::fetchCardTexts() {
    if (!getIdCardTxtInfo_) return;
    SdkBuffer<sizeof(CardRecord)> record;
    getIdCardTxtInfo_(record.bytes);
    std::memcpy(&card, record.bytes, offsetof(CardRecord, NewAddress));
}

bool TPorvan::ReadNewAddress() {
    if (!initComm_ || !readContent_ || initComm_(port) != CARDSDK_OPENED) return false;
    int r = readContent_(CARDSDK_READ_NEW_ADDRESS);
    if (r == CARDSDK_STATUS_OK) {
        SdkBuffer<CARDSDK_NEW_ADDRESS_MAX> address;
        getAppAddress_(1, address.bytes, CARDSDK_NEW_ADDRESS_MAX);
        std::memset(card.NewAddress, 0, sizeof card.NewAddress);
        std::memcpy(card.NewAddress, address.bytes, CARDSDK_NEW_ADDRESS_MAX);
        return true;
    }
    return r == CARDSDK_STATUS_NONE;
}

std::string TPorvan::StatusText(int kind, int code) {
    switch (kind) {
    case 1: return lookUp(kSdkTexts, code, kSdkUnknown);
    case 2: return lookUp(kDecoderTexts, code, kDecoderUnknown);
    default: return kKindUnknown;
    }
}

int TPorvan::InitComm(int p) { return initComm_ ? initComm_(p) : 0; }

int TPorvan::CloseComm() { return closeComm_ ? closeComm_() : 0; }

int TPorvan::Read_Content(int kind) { return readContent_ ? readContent_(kind) : 0; }

std::string TPorvan::GetSAMIDToStr(int p, int &status) {
    SdkBuffer<CARDSDK_SAM_ID_BUFFER> buffer;
    status = getSamIdToStr_ ? getSamIdToStr_(p, buffer.bytes, 0) : 0;
    // A full buffer has no terminating zero.
    return std::string(buffer.text());
}

std::string TPorvan::CardNumberText() {
    std::string bytes = ReadFileStart(programFile(CARDSDK_CARD_NUMBER_FILE), CARDSDK_CARD_NUMBER_MAX);
    char buffer[CARDSDK_CARD_NUMBER_MAX] = {};
    std::memcpy(buffer, bytes.data(), std::min(bytes.size(), sizeof buffer));
    return std::string(fieldBytes(buffer));
}

} // namespace porvan
