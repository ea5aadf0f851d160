// The card reader's own command protocol over a byte device: command frames,
// replies with their status bytes, and the reader's provisioning and
// housekeeping commands. One thread at a time may use an object: all commands
// share its send and receive buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IODevice.h"

class ZNTTXVDevice {
public:
    // Size of a whole frame buffer; a frame never exceeds it.
    static constexpr unsigned BUFFER_SIZE = 4096;
    // Bytes of a command frame around its data: preamble, LEN, CMD, PARA, check.
    static constexpr unsigned FRAME_OVERHEAD = 10;
    static constexpr unsigned MAX_DATA = BUFFER_SIZE - FRAME_OVERHEAD;

    ZNTTXVDevice() = default;
    ~ZNTTXVDevice();
    ZNTTXVDevice(const ZNTTXVDevice &) = delete;
    ZNTTXVDevice &operator=(const ZNTTXVDevice &) = delete;

    // Builds a command frame in buffer (BUFFER_SIZE bytes). Returns its length,
    // n + 10, or 0 when it cannot be built. Absent data goes with n = 0.
    static int build_cmd_frame(uint8_t *buffer, uint8_t cmd, uint8_t para, const uint8_t *data, unsigned n);
    // Offset of the first complete, valid reply frame in the bytes, or -1.
    // The frame check of every byte device.
    static int check_recieve_data(const uint8_t *bytes, unsigned count);
    // Bytes from the start that the reply frame begun in them needs to be
    // complete (more than count while it is still arriving), or 0 when no
    // frame has begun. The frame end of every byte device.
    static unsigned pending_frame_end(const uint8_t *bytes, unsigned count);
    // XOR of count bytes from offset on.
    static uint8_t xorBytes(const uint8_t *bytes, unsigned offset, unsigned count);

    bool openHID(uint16_t vendorId, uint16_t productId);
    bool openUART(const std::string &portName, int baud);

    // The byte device the relay loop reads the reader's frames from; empty
    // until an open succeeded.
    std::shared_ptr<IODevice> getIODevice() const { return ioDevice; }

    std::string getCachedSerialNum();
    // Empty text on any failure.
    std::string getFirmVersion();
    std::string getZNTSerialNum();
    std::string getZNTUserAcct();

    // 16-byte SAM info; false at once for an absent buffer.
    bool getSamInfo(uint8_t *info);
    bool setSamInfo(const uint8_t *info);
    // 32 key bytes; false at once for an absent buffer.
    bool setZNTClientKey(const uint8_t *key);
    // Two 16-byte encrypted blocks.
    bool getZNTClientKey(uint8_t *block1, uint8_t *block2);
    bool setZNTSerialNum(const std::string &serialNum);
    bool setLED(uint8_t state, uint8_t led);
    bool setRAZTransfer(uint8_t mode);

    // Writes the cloud service's answer into the reader (command 0x31); the
    // byte device's write result, or -1.
    int sendCloudData(const uint8_t *data, int length);

private:
    struct Reply {
        unsigned len = 0; // LEN of the reply frame
        uint8_t sw3 = 0;
        const uint8_t *data = nullptr; // LEN - 3 bytes
    };

    // One 0x10 command: write it, read and check its reply. function names the
    // operation in the log line of a reply without a frame.
    bool exchange(const char *function, uint8_t para, const uint8_t *data, unsigned n, int readMs,
                  bool logInvalid, Reply &reply);
    // A set command that the reader answers with LEN 3.
    bool setCommand(const char *function, uint8_t para, const uint8_t *data, unsigned n);
    // A 16-byte data reply (LEN 19, SW3 0) as text ending at the first zero byte.
    std::string text16(const char *function, uint8_t para, int readMs, bool logInvalid, bool printableOnly);
    // Closes and drops the held byte device.
    void release();
    // Shared part of the two opens once the byte device is up.
    void adopt(std::shared_ptr<IODevice> device);

    std::shared_ptr<IODevice> ioDevice;
    uint8_t sbuf[BUFFER_SIZE] = {};
    uint8_t rbuf[BUFFER_SIZE] = {};
    std::string cachedSerialNum;
};
