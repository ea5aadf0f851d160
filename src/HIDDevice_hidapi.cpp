// HIDDevice on Linux: hidapi's hidraw backend, reached through the HidApi seam.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "HidApi.h"
#include "IODevice.h"
#include "OSUtil.h"
#include "ZNTLog.h"

namespace {

// Forwards each HidApi call unchanged to the hidapi function of the same name; the :: qualifier
// selects the library's global function rather than this member.
class LibraryHidApi final : public HidApi {
public:
    hid_device *hid_open(unsigned short vendorId, unsigned short productId, const wchar_t *serial) override {
        return ::hid_open(vendorId, productId, serial);
    }
    int hid_get_serial_number_string(hid_device *dev, wchar_t *string, std::size_t maxlen) override {
        return ::hid_get_serial_number_string(dev, string, maxlen);
    }
    int hid_read_timeout(hid_device *dev, unsigned char *data, std::size_t length, int ms) override {
        return ::hid_read_timeout(dev, data, length, ms);
    }
    int hid_write(hid_device *dev, const unsigned char *data, std::size_t length) override {
        return ::hid_write(dev, data, length);
    }
    void hid_close(hid_device *dev) override { ::hid_close(dev); }
    hid_device_info *hid_enumerate(unsigned short vendorId, unsigned short productId) override {
        return ::hid_enumerate(vendorId, productId);
    }
    void hid_free_enumeration(hid_device_info *devices) override { ::hid_free_enumeration(devices); }
};

// Guards replacedApi, which stays empty while the library is in use.
std::mutex apiMutex;
std::shared_ptr<HidApi> replacedApi;

// A function-local static, so one library instance is built on first use and then shared by every
// caller.
std::shared_ptr<HidApi> libraryApi() {
    static const std::shared_ptr<HidApi> api = std::make_shared<LibraryHidApi>();
    return api;
}

// Copies the strerror text into a string cut to maxChars bytes for the log lines.
std::string errorText(int error, std::size_t maxChars) {
    std::string text = std::strerror(error);
    if (text.size() > maxChars) text.resize(maxChars);
    return text;
}

// UTF-8 cut to at most maxBytes bytes, between characters.
std::string cutUtf8(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

} // namespace

std::shared_ptr<HidApi> HidApi::current() {
    std::lock_guard<std::mutex> lock(apiMutex);
    // Hands out a copy of the pointer, so a device made now keeps this API after a later
    // setCurrent.
    return replacedApi ? replacedApi : libraryApi();
}

std::shared_ptr<HidApi> HidApi::setCurrent(std::shared_ptr<HidApi> api) {
    std::lock_guard<std::mutex> lock(apiMutex);
    std::shared_ptr<HidApi> previous = replacedApi ? replacedApi : libraryApi();
    // Passing the library itself is stored as nullptr, so replacedApi never holds it and previous
    // is never null.
    replacedApi = api == libraryApi() ? nullptr : std::move(api);
    return previous;
}

class HIDDevice::Poller final : public IODevice::BytePoller {
public:
    explicit Poller(HIDDevice &device) : device_(device) {}

    // One input report; what does not fit the caller's room is dropped.
    int poll(uint8_t *dest, unsigned room, int waitMs) override {
        int got = device_.readReport(waitMs);
        if (got <= 0) return got;
        // One report per poll: a 64-byte report with room 10 copies 10 bytes and loses the other
        // 54.
        unsigned take = std::min(static_cast<unsigned>(got), room);
        std::memcpy(dest, device_.inReport, take);
        return static_cast<int>(take);
    }

private:
    HIDDevice &device_;
};

HIDDevice::HIDDevice(FrameCheck check, FrameEnd end)
    : frameCheck(check), frameEnd(end), api(HidApi::current()) {}

HIDDevice::~HIDDevice() { close(); }

bool HIDDevice::init(uint16_t vendorId, uint16_t productId) {
    // Reopening first closes the old handle, which also clears the serial number.
    if (isOpen()) close();
    // Zeroed so that a failure which sets no errno logs 0 rather than a stale value.
    errno = 0;
    hidHandle = api->hid_open(vendorId, productId, nullptr);
    if (hidHandle == nullptr) {
        int error = errno;
        ZNT_ERROR("Error hid_open() errno is : {}, {}", error, errorText(error, 127));
        return false;
    }
    wchar_t text[128] = {};
    errno = 0;
    if (api->hid_get_serial_number_string(hidHandle, text, 128) < 0) {
        int error = errno;
        ZNT_WARN("Error hid_get_serial_number_string() errno is : {}, {}", error, errorText(error, 127));
        // A missing serial number does not fail init; the device stays open and name() falls back.
        serialNumber.clear();
    } else {
        // Forces a terminator in the last slot in case the call filled all 128 characters without
        // one.
        text[127] = L'\0';
        std::printf("HID Serial Number String: (%X) %ls\n", static_cast<unsigned>(text[0]), text);
        serialNumber = text;
    }
    return true;
}

std::string HIDDevice::name() {
    if (serialNumber.empty()) return "HID00000";
    // Converted to UTF-8, then cut to 254 bytes without splitting a character.
    return cutUtf8(wstringToString(serialNumber), 254);
}

int HIDDevice::readReport(int timeoutMs) {
    // Cleared so that a short report leaves no bytes of an earlier one behind it.
    std::memset(inReport, 0, sizeof inReport);
    // A negative error result passes through the min unchanged.
    int got = api->hid_read_timeout(hidHandle, inReport, REPORT_SIZE, timeoutMs);
    // Never more than the report buffer, whatever the library claims.
    return std::min(got, static_cast<int>(REPORT_SIZE));
}

int HIDDevice::read_timeout(uint8_t *buffer, unsigned bufferLength, int timeoutMs, bool logInvalid) {
    if (!isOpen()) return -1;
    Poller poller(*this);
    unsigned count = 0;
    int failed = collectFrame(frameCheck, frameEnd, poller, buffer, bufferLength, timeoutMs, count);
    if (failed < 0) {
        ZNT_ERROR("hid_read_timeout() return :{}", failed);
        return failed;
    }
    // A frame found after stray bytes is moved to offset 0; an invalid reply is still returned
    // with its count and only logged when logInvalid is set.
    if (deliverFrame(frameCheck, buffer, count) < 0 && logInvalid) {
        ZNT_WARN("recieve invalid! rcv_len = {},  rcv_data : {}, snd_len = {}, snd_data : {}", count,
                 znt::log::hexDump(buffer, count), sent.snd_len, znt::log::hexDump(sent.snd_data, sent.keptCount()));
    }
    return static_cast<int>(count);
}

int HIDDevice::write_timeout(const uint8_t *data, unsigned length, int /*timeoutMs*/) {
    // Read and cleared before any early return, so the secret mark covers this one call only.
    const bool secret = std::exchange(secretWrite, false);
    if (!isOpen()) return -1;
    if (length == 0) {
        sent.remember(nullptr, 0);
        return 0;
    }
    if (data == nullptr) return -1;
    long long total = 0;
    for (unsigned pos = 0; pos < length;) {
        // Each report is a full 65 bytes: byte 0 zero, up to 64 data bytes, zero padding. The
        // total sums hid_write's results, so 100 data bytes sent as two reports of 65 gives 130.
        unsigned chunk = std::min(REPORT_DATA, length - pos);
        std::memset(outReport, 0, sizeof outReport);
        std::memcpy(outReport + 1, data + pos, chunk);
        int written = api->hid_write(hidHandle, outReport, REPORT_SIZE);
        // Stops at the first failing report; earlier reports are already out and sent is left
        // unchanged.
        if (written <= 0) {
            int error = errno;
            ZNT_ERROR("hid_write() return : wlen = {}, slen = {}, data :{}", written, chunk,
                      znt::log::hexDump(data + pos, secret ? 0 : chunk));
            std::printf("Error hid_write() errno is : %d, %s\n", error, errorText(error, 254).c_str());
            return written;
        }
        total += written;
        pos += chunk;
    }
    if (secret) sent.rememberSecret(length);
    else sent.remember(data, length);
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

void HIDDevice::purge() {
    if (!isOpen()) return;
    // At most 10 reads of PURGE_WAIT_MS each, ending at the first empty or failed read.
    for (int i = 0; i < 10; ++i) {
        if (readReport(PURGE_WAIT_MS) <= 0) break;
    }
}

void HIDDevice::close() {
    if (!isOpen()) return;
    api->hid_close(hidHandle);
    // Nulled so a later close or the destructor does nothing.
    hidHandle = nullptr;
    serialNumber.clear();
}
