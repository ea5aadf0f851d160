// The agent's client: owns the cloud session, the reader device and the
// settings its host fills in, and runs the agent that relays the reader's
// cloud frames to the decoding service and writes the answers back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>

#include "ZNTSocketSession.h"

class ZNTTXVDevice;

// Callbacks from the client to its host, called on the agent thread. There
// is no virtual destructor: a host owns its handler through a shared pointer
// made for its concrete type.
class ZNTClientAgentHandler {
public:
    // At the start of every device cycle, with the reader's serial number.
    virtual void onDeviceOpened(std::string serialNum) = 0;
    // At the end of every device cycle, when the relay loop has ended.
    virtual void onAgentStopped() = 0;
    // code: 0 information and success, -1 error, the negative read result of
    // a failed reader read, or the reader's status byte.
    virtual void onAgentMessage(std::int32_t code, std::string text) = 0;

protected:
    ~ZNTClientAgentHandler() = default;
};

class ZNTClient {
public:
    ZNTClient();
    ~ZNTClient();
    ZNTClient(const ZNTClient &) = delete;
    ZNTClient &operator=(const ZNTClient &) = delete;

    // Thread bodies: each runs device cycles until it sees stopRequested.
    void readHIDAgentThread();
    void readUARTAgentThread();
    // Starts the body of the last mode on agentThread when none runs.
    bool restartAgentThread();
    // One device cycle on the loaded reader.
    void readAgentThread();

    // Device and provisioning operations. Apart from getDeviceSerialNum they
    // are called only while no body runs.
    bool loadHIDDevice(std::uint16_t vendorId, std::uint16_t productId);
    bool loadUARTDevice(const std::string &port, int baudRate);
    bool probeUARTDevice(std::string port, int baudRate);
    std::vector<std::pair<std::string, std::string>>
    scanUARTDevices(const std::vector<std::string> &portNames);
    bool setClientKey(const std::uint8_t *key);
    bool loadClientKey();
    std::string getDeviceSerialNum();
    bool setSamId(std::string samId);

    ZNTSocketSession session;
    std::shared_ptr<ZNTTXVDevice> device;
    std::string serverHost;
    std::string serverPort;
    std::string clientKey1;
    std::string clientKey2;
    std::string firmVersion;
    std::string serialNum;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    boost::thread agentThread;
    std::string updateKeyHex;
    std::atomic<std::uint8_t> mode{0};  // 0 none yet, 1 HID, 2 serial port
    std::string uartPortInUse;
    std::uint16_t vid = 0x0400;
    std::uint16_t pid = 0x9665;
    std::string uartPort;
    std::int32_t baud = 921600;
    std::shared_ptr<ZNTClientAgentHandler> handler;
    std::mutex stateMutex;

    // Platform settings. The client-key decryption key is a file readable
    // only by its owner (see ClientKeyFile.h). The serial ports are listed
    // from sysfsRoot/class/tty as devRoot/NAME, and the reader is restarted
    // through sysfsRoot; tests point both at fixture trees.
    std::string clientKeyFile = "/etc/velcaro/client.key";
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";

    // Pauses and counts of the bodies; tests shorten them.
    std::chrono::milliseconds loadPause{1000};       // after a failed load, before restartRAZ
    std::chrono::milliseconds emptyReadPause{500};   // after an empty read that came back early
    int portNotFoundWarnEvery = 300;                 // failed scans per "Can't find RAZ UART port"

private:
    void reportDeviceOpened(const std::string &serial);
    void reportStopped();
    void reportMessage(std::int32_t code, const std::string &text);
    std::shared_ptr<ZNTTXVDevice> currentDevice();
    void dropDevice();
    void storeDevice(const std::shared_ptr<ZNTTXVDevice> &dev, std::string &firm, std::string &serial);
    void activateDevice(const std::shared_ptr<ZNTTXVDevice> &dev);
};
