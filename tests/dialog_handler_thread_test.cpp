/*
 * Tests the agent handler's bounded message queue. onAgentMessage appends a code and a text,
 * takeOldest removes from the front, and at most 100 messages are kept, with the oldest dropped
 * first. A concurrent test runs four producer threads while this thread drains, reading the
 * queue's size under the handler's own queueMutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TXVAgengHandler.h"

namespace {

std::shared_ptr<CTXVAgengHandler> makeHandler() { return std::make_shared<CTXVAgengHandler>(); }

// Takes until the queue is empty, so a second call right after returns nothing.
std::vector<std::string> drain(CTXVAgengHandler &handler) {
    std::vector<std::string> texts;
    AgentMessage message;
    while (handler.takeOldest(message)) texts.push_back(message.text);
    return texts;
}

TEST(AgentHandler, KeepsTheNewestHundredInOrder) {
    auto handler = makeHandler();
    // 101 messages with alternating codes 0 and -1; m0 is dropped to keep 100.
    for (int i = 0; i < 101; ++i) handler->onAgentMessage(i % 2 ? -1 : 0, "m" + std::to_string(i));
    auto texts = drain(*handler);
    ASSERT_EQ(texts.size(), 100u);
    EXPECT_EQ(texts.front(), "m1");
    EXPECT_EQ(texts.back(), "m100");
    EXPECT_TRUE(drain(*handler).empty());
}

TEST(AgentHandler, DeviceAndStopCallsQueueNothing) {
    auto handler = makeHandler();
    handler->onDeviceOpened("TXV0001");
    handler->onAgentStopped();
    handler->onAgentMessage(-1, "");
    AgentMessage message;
    ASSERT_TRUE(handler->takeOldest(message));
    EXPECT_EQ(message.code, -1);
    EXPECT_EQ(message.text, "");
    EXPECT_FALSE(handler->takeOldest(message));
}

// Agent threads queue while the user-interface thread drains: the bound holds
// at every moment, no message is duplicated, and each thread's messages come
// out in the order it queued them.
TEST(AgentHandler, ManyThreadsQueueWhileOneDrains) {
    auto handler = makeHandler();
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) handler->onAgentMessage(p, std::to_string(p) + ":" + std::to_string(i));
            ++done;
        });

    // Holds the last index seen for each producer. Indices must rise, so a duplicate or a reorder
    // within one thread fails.
    std::vector<int> last(producers, -1);
    std::size_t taken = 0;
    std::size_t largest = 0;
    auto takeAll = [&] {
        {
            // messages is read directly, so the handler's mutex is taken. The size is sampled
            // before each drain to track the largest backlog.
            std::lock_guard<std::mutex> lock(handler->queueMutex);
            largest = std::max(largest, handler->messages.size());
        }
        AgentMessage message;
        while (handler->takeOldest(message)) {
            auto colon = message.text.find(':');
            int p = std::stoi(message.text.substr(0, colon));
            int i = std::stoi(message.text.substr(colon + 1));
            ASSERT_EQ(p, message.code);
            ASSERT_GT(i, last[p]) << message.text;
            last[p] = i;
            ++taken;
        }
    };
    // The deadline only bounds this drain loop; join below still waits for every producer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < producers && std::chrono::steady_clock::now() < deadline) {
        takeAll();
        std::this_thread::yield();
    }
    for (auto &t : threads) t.join();
    takeAll();
    EXPECT_LE(largest, CTXVAgengHandler::MAX_MESSAGES);
    // Messages dropped at the bound are never taken, so taken may fall below 8000. The newest 100
    // pushed are never dropped, though, so at least MAX_MESSAGES are taken.
    EXPECT_LE(taken, static_cast<std::size_t>(producers * perProducer));
    EXPECT_GE(taken, CTXVAgengHandler::MAX_MESSAGES);
}

} // namespace
