/*
 * Turns the identity record in a response frame into a UserInfo, in either of its two forms. The
 * raw form hands a 256-byte UTF-16 card text plus a 1024-byte WLT photo to decodeUserInfoRaw. That
 * function picks an offset table by the card-type character and decodes each field through
 * readCardFields. The flagged form walks length-prefixed fields with fieldAt in the fixed order of
 * textFlags, taking only those whose flag bit is set and cutting any field at the end bound. Sex
 * and nation codes are then mapped to text by sexCodeToText and nationCodeToText.
 */
#include "UserInfoUtil.h"

#include <cstring>
#include <string_view>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "OSUtil.h"
#include "SamId.h"
#include "ZNTLog.h"

namespace {

// The head starts right after the 5 leading frame bytes, and the prefix follows it at 5 + 8 = 13.
constexpr std::size_t RECORD_HEAD_POS = 5;
constexpr std::size_t RECORD_PREFIX_POS = 13;
constexpr std::size_t CARD_TEXT_SIZE = 256;
constexpr std::size_t WLT_SIZE = 1024;
// A raw block must hold at least 256 + 1024 = 1280 bytes: the card text followed by the WLT photo.
constexpr std::size_t RAW_BLOCK_MIN = CARD_TEXT_SIZE + WLT_SIZE;
constexpr std::size_t TEXT_FIELD_MAX = 256;
// The card-type letter is one UTF-16 unit at byte 248 of the card text.
constexpr std::size_t CARD_TYPE_OFFSET = 248;

// Blanks that the card pads its text fields with; nothing else is trimmed.
constexpr const char *BLANKS = " \t\n\v\f\r";

std::string trimmed(std::string text) {
    // Strips these characters from both ends only; blanks inside the text stay.
    boost::algorithm::trim_if(text, boost::algorithm::is_any_of(BLANKS));
    return text;
}

// UTF-16 little-endian code units up to the first zero unit (or `units`) as
// UTF-8; an unpaired surrogate becomes U+FFFD so that the text stays valid.
std::string utf16leToUtf8(const std::uint8_t *bytes, std::size_t units) {
    std::wstring wide;
    for (std::size_t i = 0; i < units; ++i) {
        // Low byte first: bytes 0x49 0x00 give the unit 0x0049 ('I').
        const wchar_t unit = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit == 0) break;
        wide.push_back(unit);
    }
    return wstringToString(wide);
}

// High byte first: bytes 0x04 0x00 give 1024.
std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

ByteBlock newBlock(const std::uint8_t *data, std::size_t count) {
    // Copies the bytes into a new vector, so the result does not point into the frame.
    return std::make_shared<std::vector<std::uint8_t>>(data, data + count);
}

// One length-prefixed field of the record: a big-endian 16-bit length, then
// the bytes. `declared` is the length as sent, `length` what of it lies
// before the end bound.
struct Field {
    bool present = false;
    const std::uint8_t *data = nullptr;
    std::size_t declared = 0;
    std::size_t length = 0;
    // Position just past the bytes kept, which is where the next field starts.
    std::size_t next = 0;
    bool cut() const { return length < declared; }
};

Field fieldAt(const std::uint8_t *frame, std::size_t pos, std::size_t end) {
    Field f;
    // Testing pos >= end first keeps end - pos from wrapping around. With fewer than 2 bytes left,
    // even the length cannot be read and the field is absent.
    if (pos >= end || end - pos < 2) return f;
    f.present = true;
    f.declared = be16(frame + pos);
    // Example: end 20, pos 10, declared 16 leaves 20 - 10 - 2 = 8 bytes, so length is 8, next is
    // 20 and cut() is true.
    f.length = std::min(f.declared, end - pos - 2);
    f.data = frame + pos + 2;
    f.next = pos + 2 + f.length;
    return f;
}

// A text field: the bytes up to the first zero byte, at most 256 of them.
std::string fieldText(const std::uint8_t *data, std::size_t length) {
    length = std::min(length, TEXT_FIELD_MAX);
    const void *zero = std::memchr(data, 0, length);
    // A zero byte ends the text early; without one, all of the capped length is kept.
    if (zero) length = static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - data);
    return std::string(reinterpret_cast<const char *>(data), length);
}

// The card text's fields: byte offset and byte count, trimmed or not.
struct CardField {
    // A member pointer, so one table can fill any string member of UserInfo.
    std::string UserInfo::*field;
    std::uint16_t offset;
    std::uint16_t count;
    bool trim;
};

// Offsets and counts are bytes within the card text; counts are halved into UTF-16 units, so the
// name's 30 bytes hold 15 characters.
const CardField RESIDENT_FIELDS[] = {
    {&UserInfo::name, 0, 30, true},       {&UserInfo::sexCode, 30, 2, false},
    {&UserInfo::nationCode, 32, 4, false}, {&UserInfo::birthDate, 36, 16, false},
    {&UserInfo::address, 52, 70, true},    {&UserInfo::idNumber, 122, 36, false},
    {&UserInfo::issuer, 158, 30, true},    {&UserInfo::validFrom, 188, 16, false},
    {&UserInfo::validTo, 204, 16, false},
};

// Residence permit of Hong Kong, Macao and Taiwan residents.
const CardField PERMIT_J_FIELDS[] = {
    {&UserInfo::name, 0, 30, true},         {&UserInfo::sexCode, 30, 2, false},
    {&UserInfo::nationCode, 32, 4, false},   {&UserInfo::birthDate, 36, 16, false},
    {&UserInfo::address, 52, 70, true},      {&UserInfo::idNumber, 122, 36, false},
    {&UserInfo::issuer, 158, 30, true},      {&UserInfo::validFrom, 188, 16, false},
    {&UserInfo::validTo, 204, 16, false},    {&UserInfo::passNumber, 220, 18, true},
    {&UserInfo::issueCount, 238, 4, false},
};

// Foreigner's permanent residence card, first form.
const CardField FOREIGN_I_FIELDS[] = {
    {&UserInfo::name, 158, 30, true},        {&UserInfo::sexCode, 120, 2, false},
    {&UserInfo::nationCode, 152, 6, false},  {&UserInfo::birthDate, 220, 16, false},
    {&UserInfo::idNumber, 122, 30, false},   {&UserInfo::issuer, 240, 8, false},
    {&UserInfo::validFrom, 188, 16, false},  {&UserInfo::validTo, 204, 16, false},
    {&UserInfo::englishName, 0, 120, true},  {&UserInfo::cardVersion, 236, 4, false},
};

// Foreigner's permanent residence card, second form (English name below).
const CardField FOREIGN_Y_FIELDS[] = {
    {&UserInfo::name, 0, 30, true},          {&UserInfo::sexCode, 30, 2, false},
    {&UserInfo::nationCode, 242, 6, false},  {&UserInfo::birthDate, 36, 16, false},
    {&UserInfo::idNumber, 122, 36, false},   {&UserInfo::validFrom, 188, 16, false},
    {&UserInfo::validTo, 204, 16, false},    {&UserInfo::issueCount, 32, 4, false},
};

template <std::size_t N> void readCardFields(UserInfo &info, const std::uint8_t *text, const CardField (&fields)[N]) {
    for (const CardField &f : fields) {
        // Decoding stops at the first zero unit, so a field padded with zeros ends there.
        std::string value = utf16leToUtf8(text + f.offset, f.count / 2);
        info.*(f.field) = f.trim ? trimmed(std::move(value)) : std::move(value);
    }
}

// GB 3304 codes 1 to 56.
const char *const NATIONS[] = {
    "汉族",     "蒙古族",   "回族",     "藏族",     "维吾尔族", "苗族",       "彝族",     "壮族",
    "布依族",   "朝鲜族",   "满族",     "侗族",     "瑶族",     "白族",       "土家族",   "哈尼族",
    "哈萨克族", "傣族",     "黎族",     "傈僳族",   "佤族",     "畲族",       "高山族",   "拉祜族",
    "水族",     "东乡族",   "纳西族",   "景颇族",   "柯尔克孜族", "土族",     "达斡尔族", "仫佬族",
    "羌族",     "布朗族",   "撒拉族",   "毛南族",   "仡佬族",   "锡伯族",     "阿昌族",   "普米族",
    "塔吉克族", "怒族",     "乌孜别克族", "俄罗斯族", "鄂温克族", "德昂族",   "保安族",   "裕固族",
    "京族",     "塔塔尔族", "独龙族",   "鄂伦春族", "赫哲族",   "门巴族",     "珞巴族",   "基诺族",
};
// Keeps NATIONS[value - 1] within the table for every value from 1 to 56.
static_assert(sizeof NATIONS / sizeof NATIONS[0] == 56);

} // namespace

namespace UserInfoUtil {

std::shared_ptr<UserInfo> decodeUserInfo(const std::uint8_t *frame, std::size_t end, std::uint8_t recordHead[8],
                                         std::uint8_t recordPrefix[8], std::uint8_t recordFlags[2]) {
    // The head needs bytes 5 to 12, so end must be at least 13. Otherwise nothing is written to
    // recordHead and the result is null.
    if (end < RECORD_PREFIX_POS) {
        ZNT_ERROR("Invalid param buffer length (pos + 8 > len) : pos = {}, len = {}", RECORD_HEAD_POS, end);
        return nullptr;
    }
    std::memcpy(recordHead, frame + RECORD_HEAD_POS, 8);
    return decodeUserInfo(frame, RECORD_PREFIX_POS, end, recordPrefix, recordFlags);
}

std::shared_ptr<UserInfo> decodeUserInfo(const std::uint8_t *frame, std::size_t pos, std::size_t end,
                                         std::uint8_t recordPrefix[8], std::uint8_t recordFlags[2]) {
    // Needs 8 prefix bytes and 2 flag bytes from pos on. Testing pos > end first keeps end - pos
    // from wrapping around.
    if (pos > end || end - pos < 10) {
        ZNT_ERROR("Invalid param buffer length ( pos + 8 + 2 > len) : pos = {}, len = {}", pos, end);
        return nullptr;
    }
    const std::uint8_t *prefix = frame + pos;
    const std::uint8_t flag0 = frame[pos + 8];
    const std::uint8_t flag1 = frame[pos + 9];
    std::memcpy(recordPrefix, prefix, 8);
    recordFlags[0] = flag0;
    recordFlags[1] = flag1;
    std::size_t p = pos + 10;

    // Bit 0x80 of the first flag byte selects the raw form: one length-prefixed block that holds
    // the card's data.
    if (flag0 & 0x80) {
        Field block = fieldAt(frame, p, end);
        if (block.cut())
            ZNT_ERROR("Card data runs past the buffer : pos = {}, datalen = {}, len = {}", p, block.declared, end);
        // A block that was cut is still decoded with the bytes it kept. One shorter than 1280
        // bytes, or absent (length 0), makes decodeUserInfoRaw return null.
        auto info = decodeUserInfoRaw(frame, p + 2, block.length);
        if (!info) return nullptr;
        info->prefixHex = bytesToHexString(prefix, 8);
        p = block.present ? block.next : end;
        // A second field, flagged by 0x10, replaces the WLT photo that decodeUserInfoRaw set as
        // photo (kind 2 instead of 1). rawWlt still holds the WLT copy.
        if (p < end && (flag0 & 0x10)) {
            Field other = fieldAt(frame, p, end);
            if (other.cut())
                ZNT_ERROR("Photo data runs past the buffer : pos = {}, datalen = {}, len = {}", p, other.declared,
                          end);
            if (other.present) {
                info->photo = newBlock(other.data, other.length);
                info->photoKind = 2;
                info->photoLength = static_cast<std::uint32_t>(other.length);
            }
        }
        return info;
    }

    auto info = std::make_shared<UserInfo>();
    info->prefixHex = bytesToHexString(prefix, 8);
    // The flagged form copies no card text, and rawText stays all zero.
    info->flagBit = (flag1 & 0x01) != 0;

    // Flagged fields in the order they travel: flag byte (0 or 1) and bit.
    struct TextFlag {
        std::uint8_t flagByte;
        std::uint8_t bit;
        std::string UserInfo::*field;
    };
    // Fields are read one after another, so this order must match the sender's. A field whose bit
    // is clear takes no bytes: the second flag byte's bits 0x02 to 0x80 come first, then the first
    // byte's 0x01 to 0x04.
    static const TextFlag textFlags[] = {
        {1, 0x02, &UserInfo::name},      {1, 0x04, &UserInfo::sexText},   {1, 0x08, &UserInfo::nationText},
        {1, 0x10, &UserInfo::birthDate}, {1, 0x20, &UserInfo::address},   {1, 0x40, &UserInfo::idNumber},
        {1, 0x80, &UserInfo::issuer},    {0, 0x01, &UserInfo::validFrom}, {0, 0x02, &UserInfo::validTo},
        {0, 0x04, &UserInfo::extraText},
    };
    // Reads the field at p when its flag is set. False once p has reached
    // the end bound, which leaves this and every later field empty.
    auto take = [&](bool set, Field &f) {
        // Once the end bound is reached, even a field with a clear bit stops the walk, and the
        // caller returns what it has.
        if (p >= end) return false;
        if (!set) return true;
        f = fieldAt(frame, p, end);
        if (!f.present) {
            ZNT_ERROR("Field length runs past the buffer : pos = {}, len = {}", p, end);
            // With only one byte left there is no full length, so the walk moves to the end and
            // stops.
            p = end;
            return false;
        }
        if (f.cut())
            ZNT_ERROR("Field data runs past the buffer : pos = {}, datalen = {}, len = {}", p, f.declared, end);
        // A cut field still advances p, to the end bound, so no later field is read.
        p = f.next;
        return true;
    };

    for (const TextFlag &t : textFlags) {
        Field f;
        // Picks the flag byte by flagByte: 1 means the second byte, 0 the first.
        if (!take(((t.flagByte ? flag1 : flag0) & t.bit) != 0, f)) return info;
        if (!f.present) continue;
        // Only logged; fieldText keeps at most the first 256 bytes.
        if (f.length > TEXT_FIELD_MAX)
            ZNT_ERROR("Text field too long, cut to {} bytes : datalen = {}", TEXT_FIELD_MAX, f.length);
        (*info).*(t.field) = fieldText(f.data, f.length);
        if (t.field == &UserInfo::idNumber) {
            const std::string &number = info->idNumber;
            // The card type is guessed from the id number: a leading '8' gives "J" and a leading
            // '9' gives "Y". Otherwise a 15-character number gives "I", and any other number
            // leaves cardType empty.
            if (!number.empty() && number[0] == '8') info->cardType = "J";
            else if (!number.empty() && number[0] == '9') info->cardType = "Y";
            else if (number.size() == 15) info->cardType = "I";
        }
    }

    Field f;
    // Bit 0x08 (WLT photo) wins over 0x10, so at most one photo field is read.
    if (flag0 & 0x08) {
        if (!take(true, f)) return info;
        // A WLT of the wrong length is only logged; its bytes are still kept.
        if (f.length != WLT_SIZE) ZNT_ERROR("Invalid WLT data length");
        info->photo = newBlock(f.data, f.length);
        info->photoKind = 1;
        info->photoLength = static_cast<std::uint32_t>(f.length);
        // rawWlt and photo share one vector here, unlike in the raw form.
        info->rawWlt = info->photo;
    } else if (flag0 & 0x10) {
        if (!take(true, f)) return info;
        info->photo = newBlock(f.data, f.length);
        info->photoKind = 2;
        info->photoLength = static_cast<std::uint32_t>(f.length);
    }
    return info;
}

std::shared_ptr<UserInfo> decodeUserInfoRaw(const std::uint8_t *frame, std::size_t pos, std::size_t len) {
    // Fewer than 1280 bytes returns null before anything is read.
    if (len < RAW_BLOCK_MIN) {
        ZNT_ERROR("Invalid param buffer length : pos = {}, len = {}", pos, len);
        return nullptr;
    }
    const std::uint8_t *block = frame + pos;
    auto info = std::make_shared<UserInfo>();
    std::memcpy(info->rawText.data(), block, CARD_TEXT_SIZE);
    info->flagBit = false;

    info->cardType = utf16leToUtf8(block + CARD_TYPE_OFFSET, 1);
    if (info->cardType == "J") {
        readCardFields(*info, block, PERMIT_J_FIELDS);
        info->nationText = nationCodeToText(info->nationCode);
    } else if (info->cardType == "I") {
        readCardFields(*info, block, FOREIGN_I_FIELDS);
        // Foreign cards keep the nation code itself as its text, without a table lookup.
        info->nationText = info->nationCode;
    } else if (info->cardType == "Y") {
        readCardFields(*info, block, FOREIGN_Y_FIELDS);
        info->nationText = info->nationCode;
        // The English name is split: 70 bytes at 52, continued by 22 at 220.
        std::uint8_t english[70 + 22];
        std::memcpy(english, block + 52, 70);
        std::memcpy(english + 70, block + 220, 22);
        // 70 + 22 bytes make 46 units. A zero unit inside the first 70 bytes ends the name there,
        // and the part at 220 is dropped.
        info->englishName = trimmed(utf16leToUtf8(english, sizeof english / 2));
    } else {
        readCardFields(*info, block, RESIDENT_FIELDS);
        info->nationText = nationCodeToText(info->nationCode);
    }
    // Done for every card type, after the table has filled sexCode.
    info->sexText = sexCodeToText(info->sexCode);

    // The photo is bytes 256 to 1279 of the block.
    info->photo = newBlock(block + CARD_TEXT_SIZE, WLT_SIZE);
    info->photoKind = 1;
    info->photoLength = WLT_SIZE;
    // A second, separate copy, so photo and rawWlt do not share storage in the raw form.
    info->rawWlt = newBlock(block + CARD_TEXT_SIZE, WLT_SIZE);
    return info;
}

std::string sexCodeToText(const std::string &code) {
    // Exact match only: "1 " or " 1" gives empty text.
    if (code == "1") return "男";
    if (code == "2") return "女";
    return {};
}

std::string nationCodeToText(const std::string &code) {
    const std::string text = trimmed(code);
    if (text.empty()) return {};
    unsigned value = 0;
    // Reads the leading digits and stops at the first non-digit: "5x" gives 5, "x1" gives 0 and so
    // empty text.
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stops growing once past 1000, so a long digit string cannot overflow. For example,
        // "1001" ends at 1001 and matches no code.
        if (value > 1000) break; // no code is that large
    }
    // "01" trims and reads as 1, the first table entry.
    if (value >= 1 && value <= 56) return NATIONS[value - 1];
    if (value == 81) return "穿青人族";
    if (value == 97) return "其他";
    if (value == 98) return "外国血统中国籍人士";
    return {};
}

} // namespace UserInfoUtil
