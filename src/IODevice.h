// Byte devices of the card reader: a serial port (UARTDevice) or a USB HID
// reader (HIDDevice) behind one abstract interface. A device knows nothing of
// reader commands: it writes blocks of bytes and collects incoming bytes for a
// bounded time until the frame check it was given finds a complete frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// (bytes, count) -> offset of the first complete, valid frame, or negative.
using FrameCheck = int (*)(const uint8_t *bytes, unsigned count);

// Devices are made as their concrete class inside a shared pointer and held
// as std::shared_ptr<IODevice>; the last owner destroys the concrete object,
// which closes the port. The destructor is protected so that nothing deletes
// a device through this interface.
class IODevice {
public:
    virtual std::string name() = 0;
    // Collects bytes into buffer for at most timeoutMs (counted in 10 ms polls).
    // Returns the byte count; a frame that was found lies at offset 0. -1 when
    // the device is not open; other negative values when the device failed.
    virtual int read_timeout(uint8_t *buffer, unsigned bufferLength, int timeoutMs, bool logInvalid) = 0;
    // 0 or more on success, negative on failure; -1 when the device is not open.
    virtual int write_timeout(const uint8_t *data, unsigned length, int timeoutMs) = 0;
    // The next write carries a secret: the device keeps no copy of its bytes
    // for its log lines, which then show only the length.
    virtual void keepNextWriteSecret() = 0;
    // Discards pending input.
    virtual void purge() = 0;
    // Closes the port; init may open it again.
    virtual void close() = 0;

    // One poll of a byte source in the shared read loop.
    class BytePoller {
    public:
        // Waits up to 10 ms for input. Returns how many bytes came, with data
        // pointing at them until the next call (0 when none came), or a
        // negative value when the source failed.
        virtual int poll(const uint8_t *&data) = 0;

    protected:
        ~BytePoller() = default;
    };

    static constexpr int POLL_MS = 10;

    // The shared read loop: polls until the frame check passes, the buffer is
    // full or timeoutMs is used up (ceil(timeoutMs / 10) polls, at least one).
    // count receives the bytes collected. Returns 0, or at once the negative
    // result of a failing poll (count then holds what came before it).
    static int collectFrame(FrameCheck check, BytePoller &poller, uint8_t *buffer,
                            unsigned bufferLength, int timeoutMs, unsigned &count);
    // Runs the frame check once more on the collected bytes and moves a frame
    // found after stray bytes to the start of the buffer (count shrinks by its
    // offset). Returns the check's result.
    static int deliverFrame(FrameCheck check, uint8_t *buffer, unsigned &count);

protected:
    IODevice() = default;
    IODevice(const IODevice &) = delete;
    IODevice &operator=(const IODevice &) = delete;
    ~IODevice() = default;
};

// What both devices keep of the last write, for their invalid-reply lines.
struct SentBytes {
    static constexpr unsigned KEPT = 256;
    uint8_t snd_data[KEPT] = {};
    int snd_len = 0;
    bool secret = false;  // the last write's bytes are not kept

    void remember(const uint8_t *data, unsigned length);
    void rememberSecret(unsigned length);
    unsigned keptCount() const;
};

// A serial reader on a tty.
class UARTDevice final : public IODevice {
public:
    // Device paths are kept in a buffer of this size, terminator included.
    static constexpr std::size_t DEVICE_PATH_SIZE = 256;

    explicit UARTDevice(FrameCheck check);
    ~UARTDevice();

    // Opens the port: a device path, or a bare name taken under /dev. Raw 8N1
    // at 115200, then baud when it is one of the usual rates.
    bool init(const std::string &portName, int baud);

    std::string name() override;
    int read_timeout(uint8_t *buffer, unsigned bufferLength, int timeoutMs, bool logInvalid) override;
    int write_timeout(const uint8_t *data, unsigned length, int timeoutMs) override;
    void keepNextWriteSecret() override { secretWrite = true; }
    void purge() override;
    void close() override;

    bool isOpen() const { return comPort >= 0; }
    // The device path for a port name, or empty when it does not fit.
    static std::string devicePath(const std::string &portName);

private:
    class Poller;

    FrameCheck frameCheck;
    SentBytes sent;
    bool secretWrite = false;
    int comPort = -1; // the open tty, -1 while closed
    std::string portName;
    uint8_t scratch[255];
};

class HidApi;

// A USB HID reader, through hidapi (or a fake put in its place by tests).
class HIDDevice final : public IODevice {
public:
    static constexpr unsigned REPORT_SIZE = 65;
    static constexpr unsigned REPORT_DATA = 64;

    // Uses the HID API that is current when the device is made.
    explicit HIDDevice(FrameCheck check);
    ~HIDDevice();

    // Opens the first device with these ids.
    bool init(uint16_t vendorId, uint16_t productId);

    std::string name() override;
    int read_timeout(uint8_t *buffer, unsigned bufferLength, int timeoutMs, bool logInvalid) override;
    int write_timeout(const uint8_t *data, unsigned length, int timeoutMs) override;
    void keepNextWriteSecret() override { secretWrite = true; }
    void purge() override;
    void close() override;

    bool isOpen() const { return hidHandle != nullptr; }

private:
    class Poller;
    int readReport(int timeoutMs);

    FrameCheck frameCheck;
    SentBytes sent;
    bool secretWrite = false;
    std::shared_ptr<HidApi> api;
    struct hid_device_ *hidHandle = nullptr;
    std::wstring serialNumber;
    uint8_t outReport[REPORT_SIZE] = {};
    uint8_t inReport[REPORT_SIZE] = {};
};
