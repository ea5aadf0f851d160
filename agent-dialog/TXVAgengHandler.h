// The dialog program's agent handler: the agent thread's messages go into a
// bounded queue that the dialog's timer empties into the log window on the
// user-interface thread. The handler never touches a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "ZNTClient.h"

struct AgentMessage {
    int code = 0;      // 0 information, -1 error, or the value the agent attaches
    std::string text;  // as the agent passed it
};

class CTXVAgengHandler : public ZNTClientAgentHandler {
public:
    static constexpr std::size_t MAX_MESSAGES = 100;

    void onDeviceOpened(std::string serialNumber) override;
    void onAgentStopped() override;
    void onAgentMessage(std::int32_t code, std::string text) override;

    // Takes the oldest message out under the lock; false when none is queued.
    // The lock is held only while the one record is taken out.
    bool takeOldest(AgentMessage &message);

    std::mutex queueMutex;
    std::deque<AgentMessage> messages;  // oldest at the front
};
