// Byte devices of the card reader: a serial port (UARTDevice) or a USB HID
// reader (HIDDevice) behind one abstract interface. A device knows nothing of
// reader commands: it writes blocks of bytes and collects incoming bytes for a
// bounded time until the frame check it was given finds a complete frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// (bytes, count) -> offset of the first complete, valid frame, or negative.
using FrameCheck = int (*)(const uint8_t *bytes, unsigned count);
// (bytes, count) -> how many bytes, counted from the start of bytes, the
// frame that has begun in them needs to be complete; 0 when no frame has
// begun. A result above count means the frame is still arriving.
using FrameEnd = unsigned (*)(const uint8_t *bytes, unsigned count);

// Devices are made as their concrete class inside a shared pointer and held
// as std::shared_ptr<IODevice>; the last owner destroys the concrete object,
// which closes the port. The destructor is protected so that nothing deletes
// a device through this interface.
class IODevice {
public:
    virtual std::string name() = 0;
    // Collects bytes into buffer until a frame is complete or timeoutMs has
    // passed on the monotonic clock; a frame that has begun by then is
    // awaited while its bytes keep coming. Returns the byte count; a frame
    // that was found lies at offset 0. -1 when the device is not open; other
    // negative values when the device failed.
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

    // The byte source of the shared read loop.
    class BytePoller {
    public:
        using Clock = std::chrono::steady_clock;

        // Waits up to waitMs (0: not at all) for input and stores at most
        // room bytes of it at dest. Returns the count stored, 0 when nothing
        // came in time (or the wait was cut short), negative when the source
        // failed.
        virtual int poll(uint8_t *dest, unsigned room, int waitMs) = 0;
        // The clock that the loop measures its limits on.
        virtual Clock::time_point now() { return Clock::now(); }

    protected:
        ~BytePoller() = default;
    };

    // Past the time limit, a frame that has begun is awaited only while no
    // gap between its bytes is longer than this.
    static constexpr int FRAME_GAP_MS = 50;

    // The shared read loop. Waits for bytes until the frame check passes,
    // the buffer is full or timeoutMs has passed (one poll at least, however
    // small the limit). When the limit has passed while the frame that has
    // begun (frameEnd) is incomplete and fits the buffer, it goes on until
    // that frame is complete or FRAME_GAP_MS pass without a byte. count
    // receives the bytes collected. Returns 0, or at once the negative
    // result of a failing poll (count then holds what came before it).
    static int collectFrame(FrameCheck check, FrameEnd frameEnd, BytePoller &poller, uint8_t *buffer,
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

    UARTDevice(FrameCheck check, FrameEnd frameEnd);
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
    FrameEnd frameEnd;
    SentBytes sent;
    bool secretWrite = false;
    int comPort = -1; // the open tty, -1 while closed
    std::string portName;
};

class HidApi;

// A USB HID reader, through hidapi (or a fake put in its place by tests).
class HIDDevice final : public IODevice {
public:
    static constexpr unsigned REPORT_SIZE = 65;
    static constexpr unsigned REPORT_DATA = 64;
    // Each report read of a purge waits this long at most.
    static constexpr int PURGE_WAIT_MS = 10;

    // Uses the HID API that is current when the device is made.
    HIDDevice(FrameCheck check, FrameEnd frameEnd);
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
    FrameEnd frameEnd;
    SentBytes sent;
    bool secretWrite = false;
    std::shared_ptr<HidApi> api;
    struct hid_device_ *hidHandle = nullptr;
    std::wstring serialNumber;
    uint8_t outReport[REPORT_SIZE] = {};
    uint8_t inReport[REPORT_SIZE] = {};
};
