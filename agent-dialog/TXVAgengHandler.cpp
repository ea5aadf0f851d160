#include "TXVAgengHandler.h"

#include <utility>

// The dialog asks the client for the device identifier itself.
void CTXVAgengHandler::onDeviceOpened(std::string) {}

void CTXVAgengHandler::onAgentStopped() {}

void CTXVAgengHandler::onAgentMessage(std::int32_t code, std::string text) {
    std::lock_guard<std::mutex> lock(queueMutex);
    messages.push_back(AgentMessage{code, std::move(text)});
    while (messages.size() > MAX_MESSAGES) messages.pop_front();
}

bool CTXVAgengHandler::takeOldest(AgentMessage &message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (messages.empty()) return false;
    message = std::move(messages.front());
    messages.pop_front();
    return true;
}
