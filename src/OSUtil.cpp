/*
 * Converts wide text to UTF-8 by joining surrogate pairs, replacing values that are no Unicode
 * scalar and encoding each code point with appendUtf8. Also maps CONFIGRET codes to names through
 * a table indexed by the code, and checks USB ids against the reader list.
 */
#include "OSUtil.h"

namespace {

// CONFIGRET names by code, 0x00 to 0x3C.
const char *const CONFIGRET_NAMES[] = {
    "CR_OK",
    "CR_DEFAULT",
    "CR_OUT_OF_MEMORY",
    "CR_INVALID_POINTER",
    "CR_INVALID_FLAG",
    "CR_INVALID_DEVNODE",
    "CR_INVALID_RES_DES",
    "CR_INVALID_LOG_CONF",
    "CR_INVALID_ARBITRATOR",
    "CR_INVALID_NODELIST",
    "CR_DEVNODE_HAS_REQS",
    "CR_INVALID_RESOURCEID",
    "CR_DLVXD_NOT_FOUND",
    "CR_NO_SUCH_DEVNODE",
    "CR_NO_MORE_LOG_CONF",
    "CR_NO_MORE_RES_DES",
    "CR_ALREADY_SUCH_DEVNODE",
    "CR_INVALID_RANGE_LIST",
    "CR_INVALID_RANGE",
    "CR_FAILURE",
    "CR_NO_SUCH_LOGICAL_DEV",
    "CR_CREATE_BLOCKED",
    "CR_NOT_SYSTEM_VM",
    "CR_REMOVE_VETOED",
    "CR_APM_VETOED",
    "CR_INVALID_LOAD_TYPE",
    "CR_BUFFER_SMALL",
    "CR_NO_ARBITRATOR",
    "CR_NO_REGISTRY_HANDLE",
    "CR_REGISTRY_ERROR",
    "CR_INVALID_DEVICE_ID",
    "CR_INVALID_DATA",
    "CR_INVALID_API",
    "CR_DEVLOADER_NOT_READY",
    "CR_NEED_RESTART",
    "CR_NO_MORE_HW_PROFILES",
    "CR_DEVICE_NOT_THERE",
    "CR_NO_SUCH_VALUE",
    "CR_WRONG_TYPE",
    "CR_INVALID_PRIORITY",
    "CR_NOT_DISABLEABLE",
    "CR_FREE_RESOURCES",
    "CR_QUERY_VETOED",
    "CR_CANT_SHARE_IRQ",
    "CR_NO_DEPENDENT",
    "CR_SAME_RESOURCES",
    "CR_NO_SUCH_REGISTRY_KEY",
    "CR_INVALID_MACHINENAME",
    "CR_REMOTE_COMM_FAILURE",
    "CR_MACHINE_UNAVAILABLE",
    "CR_NO_CM_SERVICES",
    "CR_ACCESS_DENIED",
    "CR_CALL_NOT_IMPLEMENTED",
    "CR_INVALID_PROPERTY",
    "CR_DEVICE_INTERFACE_ACTIVE",
    "CR_NO_SUCH_DEVICE_INTERFACE",
    "CR_INVALID_REFERENCE_STRING",
    "CR_INVALID_CONFLICT_LIST",
    "CR_INVALID_INDEX",
    "CR_INVALID_STRUCTURE_SIZE",
    "NUM_CR_RESULTS",
};
// Ties the table to codes 0 through 60, so a name added or dropped fails the build instead of
// shifting every later name.
static_assert(sizeof CONFIGRET_NAMES / sizeof CONFIGRET_NAMES[0] == 61);

// Picks the 1-to-4-byte form from the value: U+00E9 takes the two-byte branch, giving 0xC0|3 = C3
// and 0x80|0x29 = A9. wstringToString passes at most 0x10FFFF, so a four-byte lead byte stays at
// most F4.
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

bool isHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

std::string wstringToString(const std::wstring &wide) {
    std::string out;
    if (wide.empty()) return out;
    // Each wide character yields at least one byte, so its count is a lower bound.
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Read as unsigned, so a negative wchar_t becomes a value above 0x10FFFF and gets the
        // replacement.
        auto c = static_cast<std::uint32_t>(wide[i]);
        if (isHighSurrogate(c) && i + 1 < wide.size() &&
            isLowSurrogate(static_cast<std::uint32_t>(wide[i + 1]))) {
            auto low = static_cast<std::uint32_t>(wide[++i]);
            // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if (c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) {
            appendUtf8(out, REPLACEMENT);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

const char *configRetName(std::uint32_t code) {
    // The bound comes from the table's size, so any code of 61 or more gives "unknown".
    if (code < sizeof CONFIGRET_NAMES / sizeof CONFIGRET_NAMES[0]) return CONFIGRET_NAMES[code];
    return "unknown";
}

bool OSUtil::isReaderUsbId(std::uint16_t vendor, std::uint16_t product) {
    // A linear scan, since the list of reader ids is short.
    for (const UsbId &id : READER_USB_IDS)
        if (id.vendor == vendor && id.product == product) return true;
    return false;
}
