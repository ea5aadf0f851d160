/*
 * Runs the reader agent. A body thread, HID or serial port as chosen by mode, keeps opening the
 * reader and runs one device cycle per opened reader. Each cycle, readAgentThread, reads frames,
 * sends the payload of each cloud-data frame over session and writes the answer back with
 * sendCloudData, until a read fails or stopRequested is set. The loaded reader sits in device,
 * which shares stateMutex with firmVersion and serialNum. Loaders replace it through dropDevice
 * and storeDevice, and threads take copies through currentDevice, so no lock is held across reader
 * I/O.
 */
#include "ZNTClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "Aes128.h"
#include "ClientKeyFile.h"
#include "IODevice.h"
#include "OSUtil.h"
#include "SamId.h"
#include "ZNTLog.h"
#include "ZNTTXVDevice.h"

namespace {

// Size of both the reader's read buffer and the cloud answer buffer; an answer is further capped
// by ZNTTXVDevice::MAX_DATA before it goes to the reader.
constexpr std::size_t kFrameBufferSize = 4096;
// Timeout of each reader read; an empty read that comes back sooner is followed by emptyReadPause
// so the loop does not spin.
constexpr int kReadLimitMs = 300;
// On the serial port, an empty read that returns in under this many ms ends the device cycle, so
// the body reopens the port.
constexpr long long kUartDeadReadMs = 100;
// Consecutive HID load failures per logged message; with the default loadPause of 1000 ms that is
// one message about every 5 s.
constexpr int kHidFailuresPerReport = 5;
// Empty reads per "no data" log line; when each read runs its full 300 ms, that is one line about
// every 6 minutes.
constexpr int kEmptyReadsPerReport = 1200;
// Status byte at frame[9]: 0x60 frames carry a payload for the cloud session, 0x90 frames end a
// card read.
constexpr std::uint8_t kStatusCloudData = 0x60;
constexpr std::uint8_t kStatusCardRead = 0x90;

// Wall-clock time, used only to measure how long a reader read took.
long long wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The update key is a secret: messages about it show its length only.
std::string maskedKeyText(const std::string &keyText) {
    return "[" + std::to_string(keyText.size()) + " characters]";
}

} // namespace

ZNTClient::ZNTClient() = default;

// Stops the body and waits for it, then gives the LEDs the same settings a HID body gives them at
// the end of a device cycle.
ZNTClient::~ZNTClient() {
    // A body clears stopRequested as its first step, so a request made
    // before that step would be lost and the join would never end: repeat
    // it until the thread has ended.
    if (running) stopRequested = true;
    if (agentThread.joinable()) {
        do {
            stopRequested = true;
        } while (!agentThread.try_join_for(boost::chrono::milliseconds(20)));
    }
    std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
    if (dev) {
        dev->setLED(1, 9);
        dev->setLED(0, 8);
    }
}

// Each report helper copies handler first, so a null handler is skipped and the call runs on a
// pointer no other thread can reset under it.
void ZNTClient::reportDeviceOpened(const std::string &serial) {
    if (auto h = handler) h->onDeviceOpened(serial);
}

void ZNTClient::reportStopped() {
    if (auto h = handler) h->onAgentStopped();
}

void ZNTClient::reportMessage(std::int32_t code, const std::string &text) {
    if (auto h = handler) h->onAgentMessage(code, text);
}

std::shared_ptr<ZNTTXVDevice> ZNTClient::currentDevice() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return device;
}

// HID body: retries the load every loadPause until it succeeds, runs one device cycle on the
// reader, and loops to reload after the cycle ends unless a stop was asked.
void ZNTClient::readHIDAgentThread() {
    stopRequested = false;
    running = true;
    // mode records which body ran, so restartAgentThread can start the same one again.
    mode = 1;
    int failures = 0;
    while (!stopRequested) {
        if (!loadHIDDevice(vid, pid)) {
            // Only every fifth consecutive failure is logged and reported; the count restarts
            // after each report and after a success.
            if (++failures >= kHidFailuresPerReport) {
                failures = 0;
                ZNT_INFO("Load RAZ-HID device failed!");
                reportMessage(-1, "Load RAZ-HID device failed!");
            }
            std::this_thread::sleep_for(loadPause);
            continue;
        }
        failures = 0;
        ZNT_INFO("Load RAZ-HID device SUCC!");
        reportMessage(0, "Load RAZ-HID device SUCC!");
        std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
        dev->setRAZTransfer(2);
        dev->setLED(0, 9);
        dev->setLED(1, 8);
        // Returns when a reader read fails, the serial port goes dead, or stopRequested is set.
        readAgentThread();
        dev->setLED(1, 9);
        dev->setLED(0, 8);
        if (stopRequested) break;
        ZNT_INFO("Try to reload RAZ-HID device ...");
    }
    ZNT_INFO("RAZ-HID thread end!");
    running = false;
}

// Serial-port body: uses uartPort when set, otherwise scans the system's serial ports for a TXV
// reader. It then loads the port at baud, restarts the reader and runs a device cycle, looping
// until stopped.
void ZNTClient::readUARTAgentThread() {
    stopRequested = false;
    running = true;
    mode = 2;
    int notFound = 0;
    // Declared outside the loop so the end message names the last port tried.
    std::string port = uartPort;
    while (!stopRequested) {
        port = uartPort;
        if (port.empty()) {
            SerialPortList ports;
            enumSerialPorts(ports, sysfsRoot, devRoot);
            std::vector<std::string> names;
            names.reserve(ports.size());
            for (const auto &p : ports) names.push_back(p.first);
            // Each probe opens the port at 921600 and keeps it only if the firmware version starts
            // with TXV; the first port found is the one used.
            auto found = scanUARTDevices(names);
            if (found.empty()) {
                // Logged once per portNotFoundWarnEvery failed scans; with the defaults of 300 and
                // 1000 ms, about every 5 minutes.
                if (++notFound >= portNotFoundWarnEvery) {
                    ZNT_WARN("Can't find RAZ UART port");
                    notFound = 0;
                }
                std::this_thread::sleep_for(loadPause);
                continue;
            }
            notFound = 0;
            port = found.front().first;
        }
        // loadUARTDevice drops any reader the scan left open before opening port at the configured
        // baud.
        if (!loadUARTDevice(port, baud)) {
            std::string text = "load RAZ-UART [" + port + "] device failed!";
            ZNT_INFO("{}", text);
            reportMessage(-1, text);
            std::this_thread::sleep_for(loadPause);
            continue;
        }
        // Kept for the "no data" log line of the device cycle.
        uartPortInUse = port;
        std::string text = "load RAZ-UART [" + port + "] device SUCC!";
        ZNT_INFO("{}", text);
        reportMessage(0, text);
        std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
        dev->setRAZTransfer(1);
        dev->setLED(0, 9);
        dev->setLED(1, 8);
        // Waits loadPause before the restart; the cycle runs whether the restart succeeds or not,
        // and its result is only logged.
        std::this_thread::sleep_for(loadPause);
        if (OSUtil::restartRAZ(sysfsRoot)) {
            ZNT_INFO("restartRAZ succ, {}", OSUtil::restartInstanceId);
        } else {
            ZNT_ERROR("restartRAZ failed, {}, {}", OSUtil::restartResultCode, OSUtil::restartResultName);
        }
        readAgentThread();
        dev->setLED(0, 8);
        dev->setLED(1, 9);
        if (stopRequested) break;
        ZNT_INFO("Try to reload RAZ-UART device ...");
    }
    ZNT_INFO("RAZ-UART [{}] thread end!", port);
    running = false;
}

// Returns true if a body is running or one was started, false when no body has run yet (mode 0).
bool ZNTClient::restartAgentThread() {
    // A thread held here whose body is not running has either not begun its
    // body (it sets running as its first step) or has just cleared running
    // as its last: both settle at once. Wait for one or the other; only a
    // thread that has ended is replaced.
    while (agentThread.joinable()) {
        if (running) return true;
        if (agentThread.try_join_for(boost::chrono::milliseconds(1))) break;
    }
    if (running) return true;
    switch (mode.load()) {
    case 2:
        agentThread = boost::thread([this] { readUARTAgentThread(); });
        return true;
    case 1:
        agentThread = boost::thread([this] { readHIDAgentThread(); });
        return true;
    default:
        return false;
    }
}

// One device cycle. It publishes the reader's serial number and firmware version, reports its SAM
// ID and writes updateKeyHex to the reader as a client key when one is set. It then relays frames
// until a read fails, the serial port goes dead or stopRequested is set, and ends by reporting
// onAgentStopped.
void ZNTClient::readAgentThread() {
    std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
    if (!dev) {
        ZNT_ERROR("Read Device is not open!");
        return;
    }

    // The cached fields are written under stateMutex so getDeviceSerialNum can return serialNum
    // while this body runs, without reader I/O.
    std::string serial = dev->getCachedSerialNum();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        serialNum = serial;
    }
    reportDeviceOpened(serial);

    std::string firm = dev->getFirmVersion();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        firmVersion = firm;
    }
    reportMessage(0, "Firm version : " + firm);

    // Nothing is reported when the reader gives no SAM info.
    std::uint8_t samInfo[16] = {};
    if (dev->getSamInfo(samInfo)) {
        std::string samId = samInfoToSamId(samInfo);
        reportMessage(0, "SAM ID : " + samId);
        ZNT_INFO("SAM ID : : {}", samId);
    }

    if (!updateKeyHex.empty()) {
        std::uint8_t key[32] = {};
        // The key must decode to exactly 32 bytes; the success, failure and bad-format messages
        // all carry code 0.
        if (hexStringToBytes(updateKeyHex, key) == 32) {
            if (dev->setZNTClientKey(key)) {
                ZNT_INFO("更新密钥成功");
                reportMessage(0, "更新密钥成功");
            } else {
                ZNT_INFO("更新密钥错误");
                reportMessage(0, "更新密钥错误");
            }
        } else {
            std::string masked = maskedKeyText(updateKeyHex);
            ZNT_INFO("更新密钥格式不合法 : {}", masked);
            reportMessage(0, "更新密钥格式不合法 : " + masked);
        }
        // Wiped on every path, including the bad-format one, where the buffer may hold part of the
        // decode.
        wipeSecret(key, sizeof key);
    }

    std::string account = dev->getZNTUserAcct();
    ZNT_INFO("ReadAgentThread start, Device Serial : {} [{}], Firm Version : {}", serial, account, firm);

    std::uint8_t frame[kFrameBufferSize];
    std::uint8_t answer[kFrameBufferSize];
    int emptyReads = 0;
    while (!stopRequested) {
        // Fetched on each pass; a missing I/O object counts as a failed read and ends the cycle.
        std::shared_ptr<IODevice> io = dev->getIODevice();
        long long before = wallClockMs();
        int ret = io ? io->read_timeout(frame, kFrameBufferSize, kReadLimitMs, false) : -1;
        long long elapsed = wallClockMs() - before;

        // A negative result is reported with itself as the code and ends the cycle, so the body
        // reloads the reader.
        if (ret < 0) {
            ZNT_INFO("Read device data error! retlen = {}", ret);
            reportMessage(ret, "读取设备数据错误!");
            break;
        }
        if (ret == 0) {
            // A clock set back gives a negative time, below every limit.
            if (elapsed < kUartDeadReadMs && mode == 2) {
                ZNT_ERROR("Read UART device failed! retlen = {}, time = {}", ret, elapsed);
                break;
            }
            // On HID, or on the serial port after at least 100 ms, an empty read that came back
            // early is followed by emptyReadPause. For example, an empty read of 150 ms waits 500
            // ms more, while one of 300 ms goes straight to the next read.
            if (elapsed < kReadLimitMs) std::this_thread::sleep_for(emptyReadPause);
            if (++emptyReads >= kEmptyReadsPerReport) {
                ZNT_INFO("Read device {} no data! retlen = {}", uartPortInUse, ret);
                emptyReads = 0;
            }
            continue;
        }
        // A frame must have at least 11 bytes before its status byte frame[9] is used; shorter
        // ones are reported and skipped, and the session is left as it is.
        if (ret <= 10) {
            ZNT_ERROR("Read device data error! retlen = {}, dbuf = {}", ret,
                      bytesToHexString(frame, static_cast<unsigned>(ret)));
            reportMessage(-1, "读取设备数据错误!");
            continue;
        }

        const std::uint8_t status = frame[9];
        if (status == kStatusCloudData) {
            // Big-endian length in frame[5] and frame[6], counting frame[7] to frame[9] plus the
            // payload at frame[10]. The payload is therefore len - 3 bytes, and the check byte is
            // frame[len + 7]. For len 20 the payload is frame[10..26], the check byte is
            // frame[27], and at least 28 bytes must have been read.
            const int len = (frame[5] << 8) | frame[6];
            // A len of 3 or less leaves no payload, and a len that runs past the bytes read cannot
            // be used; either closes the session.
            if (len <= 3 || len + 7 > ret) {
                ZNT_ERROR("Read frame data length invalid! retlen = {}, dbuf = {}", ret,
                          znt::log::hexDump(frame, static_cast<std::size_t>(ret)));
                reportMessage(-1, "读卡接收Nubexa数据长度错误!");
                session.close();
                continue;
            }
            // The check byte follows the payload; a frame spoilt on the line
            // must not reach the cloud.
            if (len + 8 > ret ||
                ZNTTXVDevice::xorBytes(frame, 5, static_cast<unsigned>(len) + 2) != frame[len + 7]) {
                ZNT_ERROR("Read frame check byte error! retlen = {}, dbuf = {}", ret,
                          znt::log::hexDump(frame, static_cast<std::size_t>(ret)));
                reportMessage(-1, "读取设备数据错误!");
                continue;
            }
            // Bytes that came before the request cannot be its answer, and a
            // connection the peer has ended would fail it: connect afresh.
            // Only their count is logged; they may carry card data.
            if (session.is_open()) {
                const ZNTSocketSession::IdleState idle = session.idle_state();
                if (idle.unread > 0)
                    ZNT_WARN("Stale data on the Nubexa connection, reconnect! len = {}", idle.unread);
                else if (idle.ended)
                    ZNT_WARN("Nubexa connection ended by the peer, reconnect! error = {}",
                             idle.ended.message());
                if (idle.stale()) session.close();
            }
            if (!session.is_open() && !session.connect(serverHost, serverPort)) {
                ZNT_ERROR("Connect Nubexa error!");
                reportMessage(-1, "读卡连接Nubexa错误!");
                continue;
            }
            // After a failed send or receive the connection may hold a late
            // answer or the rest of a frame, or be dead: close it, so that
            // the next frame connects afresh instead of reading stale bytes.
            const unsigned payloadLength = static_cast<unsigned>(len - 3);
            const int sent = session.send(frame + 10, payloadLength);
            // A full send returns the payload length plus ZNTSession::FRAME_OVERHEAD; any other
            // count is treated as a failure.
            if (sent != static_cast<int>(payloadLength + ZNTSession::FRAME_OVERHEAD)) {
                ZNT_ERROR("send data to Nubexa error! sndlen = {}", sent);
                session.close();
                reportMessage(-1, "读卡发送Nubexa数据错误!");
                continue;
            }
            int received = session.recieve(answer, kFrameBufferSize);
            if (received < 1) {
                ZNT_ERROR("recieve data from Nubexa error! rcvlen = {}", received);
                session.close();
                reportMessage(-1, "读卡接收Nubexa数据错误!");
                continue;
            }
            // The reader's command frame holds less than the answer buffer.
            if (received > static_cast<int>(ZNTTXVDevice::MAX_DATA)) {
                ZNT_ERROR("Nubexa data too long for the reader! rcvlen = {}, max = {}", received,
                          ZNTTXVDevice::MAX_DATA);
                session.close();
                reportMessage(-1, "读卡接收Nubexa数据长度错误!");
                continue;
            }
            // The session stays open here, so later cloud frames of the same card read reuse the
            // connection.
            dev->sendCloudData(answer, received);
        } else if (status == kStatusCardRead) {
            // A finished card read closes the session, so the next card starts on a new
            // connection.
            ZNT_INFO("Read card successful!");
            reportMessage(0, "读卡成功!");
            session.close();
        } else {
            ZNT_ERROR("Read frame status error! retlen = {}, dbuf = {}", ret,
                      znt::log::hexDump(frame, static_cast<std::size_t>(ret)));
            // The unknown status byte itself is the message code.
            reportMessage(status, "读卡通信数据状态错误! 0x" + bytesToHexString(&status, 1));
            session.close();
        }
    }
    // Reached on every exit of the relay loop; the early return when no reader is loaded skips it
    // and onDeviceOpened alike.
    reportStopped();
    ZNT_INFO("ReadAgentThread end");
}

// Drops the current reader; it is closed when its last owner lets go,
// after the lock is released.
void ZNTClient::dropDevice() {
    std::shared_ptr<ZNTTXVDevice> old;
    std::lock_guard<std::mutex> lock(stateMutex);
    old.swap(device);
}

// Stores a freshly opened reader and caches its identity; the lock is held
// only to store, never across reader I/O.
void ZNTClient::storeDevice(const std::shared_ptr<ZNTTXVDevice> &dev, std::string &firm, std::string &serial) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        device = dev;
    }
    firm = dev->getFirmVersion();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        firmVersion = firm;
    }
    serial = dev->getCachedSerialNum();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        serialNum = serial;
    }
}

// The result of loadClientKey is not checked: a reader whose client key cannot be read or
// decrypted still counts as loaded, and clientKey1 and clientKey2 keep their earlier values.
void ZNTClient::activateDevice(const std::shared_ptr<ZNTTXVDevice> &dev) {
    dev->setLED(0, 9);
    dev->setLED(1, 8);
    loadClientKey();
}

// Any earlier reader is dropped first, so a failed open leaves device null.
bool ZNTClient::loadHIDDevice(std::uint16_t vendorId, std::uint16_t productId) {
    dropDevice();
    auto dev = std::make_shared<ZNTTXVDevice>();
    if (!dev->openHID(vendorId, productId)) return false;
    std::string firm, serial;
    storeDevice(dev, firm, serial);
    ZNT_INFO("Device firm version : {}", firm);
    ZNT_INFO("Device Serial Number : {}", serial);
    activateDevice(dev);
    return true;
}

bool ZNTClient::loadUARTDevice(const std::string &port, int baudRate) {
    dropDevice();
    auto dev = std::make_shared<ZNTTXVDevice>();
    if (!dev->openUART(port, baudRate)) return false;
    std::string firm, serial;
    storeDevice(dev, firm, serial);
    activateDevice(dev);
    return true;
}

// Keeps the port loaded only when its firmware version, upper-cased, starts with TXV; for example
// "txv2.1" matches and an empty version does not.
bool ZNTClient::probeUARTDevice(std::string port, int baudRate) {
    if (!loadUARTDevice(port, baudRate)) return false;
    std::string firm;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        firm = firmVersion;
    }
    for (char &c : firm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (firm.rfind("TXV", 0) == 0) return true;
    // Not a reader of the TXV line (or no version at all): leave no device open.
    dropDevice();
    return false;
}

std::vector<std::pair<std::string, std::string>>
ZNTClient::scanUARTDevices(const std::vector<std::string> &portNames) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string &name : portNames) {
        // Every port is probed at 921600 whatever baud is set; each match is paired with the
        // serial number storeDevice cached, and the reader of the last match stays loaded.
        if (!probeUARTDevice(name, 921600)) continue;
        std::lock_guard<std::mutex> lock(stateMutex);
        found.emplace_back(name, serialNum);
    }
    return found;
}

bool ZNTClient::setClientKey(const std::uint8_t *key) {
    // Without a reader, tries the HID reader at vid and pid; a failed load leaves device null and
    // the call returns false.
    if (!currentDevice()) loadHIDDevice(vid, pid);
    std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
    if (!dev) return false;
    return dev->setZNTClientKey(key);
}

// Reads the reader's two encrypted 16-byte client-key blocks and decrypts each with AES-128 under
// the key from clientKeyFile. The text of each block is stored as clientKey1 and clientKey2. Any
// failure returns false and leaves both fields as they were.
bool ZNTClient::loadClientKey() {
    std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
    if (!dev) return false;
    std::uint8_t blocks[2][16] = {};
    if (!dev->getZNTClientKey(blocks[0], blocks[1])) return false;

    std::uint8_t secret[16];
    std::string reason;
    if (!readClientKeyFile(clientKeyFile, secret, reason)) {
        ZNT_WARN("Client key decryption key unavailable ({}): {}", clientKeyFile, reason);
        wipeSecret(blocks, sizeof blocks);
        return false;
    }
    std::string halves[2];
    for (int i = 0; i < 2; ++i) {
        std::uint8_t roundKeys[AES128_ROUND_KEYS_SIZE];
        aes128ExpandKey(roundKeys, secret);
        // One byte longer than a block and zeroed, so the decrypted text always ends in a zero
        // byte: a block with no zero gives 16 characters.
        std::uint8_t plain[AES128_BLOCK_SIZE + 1] = {};
        std::memcpy(plain, blocks[i], AES128_BLOCK_SIZE);
        aes128DecryptBlock(plain, roundKeys);
        halves[i] = reinterpret_cast<const char *>(plain);  // up to the first zero byte
        wipeSecret(plain, sizeof plain);
        wipeSecret(roundKeys, sizeof roundKeys);
    }
    wipeSecret(secret, sizeof secret);
    wipeSecret(blocks, sizeof blocks);
    clientKey1 = std::move(halves[0]);
    clientKey2 = std::move(halves[1]);
    return true;
}

// Returns empty with no reader. While a body runs it returns the serialNum cached by the cycle, so
// the reader is not queried alongside the relay loop; otherwise it asks the reader outside the
// lock.
std::string ZNTClient::getDeviceSerialNum() {
    std::shared_ptr<ZNTTXVDevice> dev;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!device) return {};
        if (running) return serialNum;
        dev = device;
    }
    return dev->getZNTSerialNum();
}

bool ZNTClient::setSamId(std::string samId) {
    std::shared_ptr<ZNTTXVDevice> dev = currentDevice();
    if (!dev) return false;
    std::uint8_t info[16];
    // A text that samIdToSamInfo rejects writes nothing to the reader.
    if (!samIdToSamInfo(samId, info, 16)) return false;
    return dev->setSamInfo(info);
}
