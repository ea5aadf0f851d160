// An in-process USB HID reader of the TXV line: while it lives, it is the HID
// API that newly made HIDDevice objects use (HidApi::current), and it answers
// through the same ReaderModel as the pty simulator. Output reports of 65 bytes
// go to the model without their report-id byte; the model's output comes back
// as input reports of up to 64 bytes, each within one hid_read_timeout call
// that waits as long as its time limit says.
//
//   FakeHidReader hid;                         // installs itself
//   ZNTTXVDevice dev;  dev.openHID(0x0483, 0x5751);
//   hid.model().playCardRead({.payloads = {{1, 2}}});
//   hid.failWrite(1, -1);                      // the second report from now fails
//   hid.unplug();                              // reads and writes fail from now on
//
// Devices made while it was installed may outlive it; they then see an
// unplugged reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReaderModel.h"

class HidApi;

namespace znt::test {

class FakeHidReader {
public:
    FakeHidReader(uint16_t vendorId = 0x0483, uint16_t productId = 0x5751);
    // Puts the HID API back as it was.
    ~FakeHidReader();
    FakeHidReader(const FakeHidReader &) = delete;
    FakeHidReader &operator=(const FakeHidReader &) = delete;

    ReaderModel &model();

    // Absent: hid_open finds nothing (errno ENODEV). Present by default.
    void setPresent(bool present);
    // The USB serial-number string; nullopt makes its call fail (errno EIO).
    // Default L"TXV0000001".
    void setSerialNumberString(std::optional<std::wstring> serial);
    // Pad input reports with zeros to 64 bytes, as some readers do. Off by default.
    void setPadReports(bool pad);
    // The report write `index` calls from now (0: the next) returns result
    // instead of writing; its bytes do not reach the model.
    void failWrite(int index, int result);
    // The reader is pulled: every read and write returns -1, opens fail.
    void unplug();

    // Every output report written, 65 bytes each, in order.
    std::vector<Bytes> writtenReports() const;
    int readCalls() const;   // hid_read_timeout calls
    int openCalls() const;   // hid_open calls
    int closeCalls() const;  // hid_close calls
    bool isOpen() const;     // a handle is open
    void clearRecords();     // reports and call counts

private:
    class Api;
    std::shared_ptr<Api> api_;
    std::shared_ptr<HidApi> previous_;
};

} // namespace znt::test
