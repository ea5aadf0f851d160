// A ZNTClientAgentHandler for tests: records every call made on the agent
// thread and lets the test thread wait, with a bound, for a message.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZNTClient.h"

namespace znt::test {

class RecordingHandler : public ZNTClientAgentHandler {
public:
    struct Event {
        enum Kind { DeviceOpened, AgentStopped, Message } kind;
        std::int32_t code = 0;
        std::string text;  // the serial number for DeviceOpened
    };

    void onDeviceOpened(std::string serialNum) override;
    void onAgentStopped() override;
    void onAgentMessage(std::int32_t code, std::string text) override;

    std::vector<Event> events() const;
    std::vector<Event> messages() const;
    // Number of messages whose text is exactly text.
    std::size_t count(const std::string &text) const;
    std::size_t stoppedCount() const;
    // Waits until the message text has come at least times times.
    bool waitFor(const std::string &text, std::size_t times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool waitForStopped(std::size_t times = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void add(Event event);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// Runs a thread body of a client on a thread of its own, as the service
// does, and stops it the way a host must: the body clears stopRequested as
// its first step, so the request is repeated until the body has ended.
class AgentRunner {
public:
    AgentRunner(ZNTClient &client, void (ZNTClient::*body)());
    ~AgentRunner();
    AgentRunner(const AgentRunner &) = delete;
    AgentRunner &operator=(const AgentRunner &) = delete;

    // True when the body ended within the limit (the thread is then joined).
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool ended() const { return done_; }

private:
    ZNTClient &client_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace znt::test
