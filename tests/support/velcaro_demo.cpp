// A test tool, not a feature: one card read through the whole agent on
// this machine alone. It starts the test reader simulator on a
// pseudo-terminal and the test cloud peer on 127.0.0.1, points a ZNTClient
// at both, runs the serial-port agent on a thread until the handler reports
// the card as read (or a time limit passes), stops it and exits 0 (1 when
// the card was not read). The log goes to the console and to
// "logs/velcaro-demo.log".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "CloudPeer.h"
#include "ReaderSimulator.h"
#include "SessionResolver.h"
#include "ZNTClient.h"

namespace {

using namespace std::chrono_literals;

class DemoHandler : public ZNTClientAgentHandler {
public:
    void onDeviceOpened(std::string serialNum) override {
        std::printf("device opened: %s\n", serialNum.c_str());
    }
    void onAgentStopped() override { std::printf("agent stopped\n"); }
    void onAgentMessage(std::int32_t code, std::string text) override {
        std::printf("message %d: %s\n", code, text.c_str());
        if (text == "读卡成功!") {
            std::lock_guard<std::mutex> lock(mutex_);
            cardRead_ = true;
            changed_.notify_all();
        }
    }
    bool waitForCardRead(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return cardRead_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cardRead_ = false;
};

void installLogger() {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>("logs/velcaro-demo.log", 5242880, 10);
    auto logger = std::make_shared<spdlog::logger>("multi_sink", spdlog::sinks_init_list{console, file});
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%!][%s:%#] [thread %t] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}

// A private folder for the demo's sysfs root (empty: the agent neither scans
// nor restarts the machine's own devices) and its client-key decryption key.
std::string makeWorkFolder() {
    char name[] = "/tmp/velcaro-demo-XXXXXX";
    if (!mkdtemp(name)) return {};
    std::string dir = name;
    mkdir((dir + "/sys").c_str(), 0700);
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(random() & 0xFF));
        hex += two;
    }
    const std::string keyFile = dir + "/client.key";
    { std::ofstream(keyFile) << hex << "\n"; }
    chmod(keyFile.c_str(), 0600);
    return dir;
}

} // namespace

int main() {
    mkdir("logs", 0755);
    installLogger();
    const std::string work = makeWorkFolder();
    if (work.empty()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }

    znt::test::SessionResolver names;  // default servers never leave the machine
    znt::test::ReaderSimulator reader;
    znt::test::CloudPeer cloud([](const znt::test::Payload &in) {
        znt::test::Payload answer(in.rbegin(), in.rend());
        return znt::test::Answer::frame(answer);
    });

    znt::test::CardRead card;
    for (int i = 0; i < 3; ++i) card.payloads.push_back(znt::test::Bytes(64 + 32 * i, static_cast<std::uint8_t>(i + 1)));
    card.afterPara = 0x22;  // once the agent's relay loop is about to begin
    card.startDelayMs = 30;
    reader.model().playCardRead(card);

    auto handler = std::make_shared<DemoHandler>();
    int status = 1;
    {
        ZNTClient client;
        client.handler = handler;
        client.uartPort = reader.path();
        client.serverHost = "127.0.0.1";
        client.serverPort = cloud.portText();
        client.sysfsRoot = work + "/sys";
        client.clientKeyFile = work + "/client.key";
        client.agentThread = boost::thread([&client] { client.readUARTAgentThread(); });

        bool read = handler->waitForCardRead(30s);
        // The body clears stopRequested as it begins: ask until it has ended.
        do {
            client.stopRequested = true;
        } while (!client.agentThread.try_join_for(boost::chrono::milliseconds(20)));

        const bool answersIntact = reader.model().cloudAnswers().size() == card.payloads.size();
        std::printf("card read: %s, cloud frames relayed: %zu of %zu\n", read ? "yes" : "no",
                    reader.model().cloudAnswers().size(), card.payloads.size());
        status = read && answersIntact ? 0 : 1;
    }
    std::system(("rm -rf '" + work + "'").c_str());
    spdlog::default_logger()->flush();
    return status;
}
