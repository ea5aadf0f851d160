// The agent's own cost per relayed frame, and its CPU time while it polls an
// idle reader.
//
// Run (one line):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZNT_BUILD_BENCH=ON -DZNT_BUILD_QT=OFF && ninja -C build-bench relay_bench && ./build-bench/bench/relay_bench
//
// The reader side is a pseudo-terminal driven by this program: the test
// reader model answers the agent's start-up commands, then the benchmark
// writes each 0x60 frame itself and reads the agent's 0x31 frame back, so
// both ends of the serial line carry exact time stamps. The cloud side is the
// test cloud peer on 127.0.0.1.
//
//   up    the benchmark writes a 0x60 frame -> the peer holds its payload
//   down  the peer has its answer ready     -> the benchmark holds the 0x31 frame
//   wire  the same bytes at 921600 baud (10 bits a byte): what a real line
//         adds on top and the pty does not
//
// Counters are microseconds (median and p99 over the iterations). The idle
// benchmark runs the relay loop for 10 s with no card and reports the agent
// thread's CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "CloudPeer.h"
#include "ReaderModel.h"
#include "SessionResolver.h"
#include "ZNTClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using znt::test::Bytes;

constexpr double kBaud = 921600.0;

double wireMicros(std::size_t bytes) { return bytes * 10.0 / kBaud * 1e6; }

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Everything the benchmarks share: the pty, the peer and the agent running
// readUARTAgentThread on its own thread.
class RelayRig {
public:
    RelayRig() {
        char name[] = "/tmp/velcaro-bench-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
        work_ = name;
        mkdir((work_ + "/sys").c_str(), 0700);

        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

        peer_ = std::make_unique<znt::test::CloudPeer>([this](const znt::test::Payload &in) {
            Clock::time_point held = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            peerHeld_ = held;
            peerBytes_ = in.size();
            znt::test::Answer answer = znt::test::Answer::frame(answer_);
            answerReady_ = Clock::now();
            return answer;
        });

        client_.uartPort = ttyname(slave_);
        client_.serverHost = "127.0.0.1";
        client_.serverPort = peer_->portText();
        client_.sysfsRoot = work_ + "/sys";
        client_.clientKeyFile = work_ + "/no-key";
        client_.loadPause = std::chrono::milliseconds(1);
        client_.agentThread = boost::thread([this] { client_.readUARTAgentThread(); });
        serveStartUp();
    }

    ~RelayRig() {
        do {
            client_.stopRequested = true;
        } while (!client_.agentThread.try_join_for(boost::chrono::milliseconds(20)));
        peer_.reset();
        ::close(master_);
        ::close(slave_);
        std::system(("rm -rf '" + work_ + "'").c_str());
    }

    void setAnswer(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_.assign(size, 0x5A);
    }

    struct Timing {
        Clock::duration up, down;
        std::size_t frameBytes, answerFrameBytes;
    };

    // One relayed frame; false on a time-out or a wrong reply.
    bool relay(const Bytes &frame, Timing &timing) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            peerHeld_ = answerReady_ = Clock::time_point{};
        }
        Clock::time_point written = Clock::now();
        if (!writeAll(master_, frame.data(), frame.size())) return false;

        // The 0x31 frame: preamble, LEN (n + 2), 0x31, 0x00, n bytes, check.
        Bytes in;
        std::size_t want = 0;
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        std::uint8_t buf[4096];
        while (want == 0 || in.size() < want) {
            pollfd p{master_, POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            in.insert(in.end(), buf, buf + n);
            if (want == 0 && in.size() >= 7) want = ((in[5] << 8) | in[6]) + 8u;
        }
        Clock::time_point received = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (in.size() != want || in[7] != 0x31 || want != answer_.size() + 10) return false;
        if (peerHeld_ == Clock::time_point{}) return false;
        timing.up = peerHeld_ - written;
        timing.down = received - answerReady_;
        timing.frameBytes = frame.size();
        timing.answerFrameBytes = want;
        return true;
    }

    double agentCpuSeconds() const {
        clockid_t clock;
        if (pthread_getcpuclockid(const_cast<boost::thread &>(client_.agentThread).native_handle(), &clock) != 0)
            return -1;
        timespec ts{};
        clock_gettime(clock, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }

private:
    // The reader model answers the agent's commands until the relay loop is
    // about to begin (the account query is the cycle's last command).
    void serveStartUp() {
        znt::test::ReaderModel model;
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        std::uint8_t buf[4096];
        while (!(model.commandCount(0x10, 0x22) > 0 && !model.outputPending())) {
            if (Clock::now() > deadline) throw std::runtime_error("the agent did not start");
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) model.hostWrote(buf, static_cast<std::size_t>(n));
            }
            Bytes chunk;
            Clock::time_point next;
            while (model.takeDue(chunk, next)) writeAll(master_, chunk.data(), chunk.size());
        }
        // Let the agent read the last reply and enter its relay loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string work_;
    int master_ = -1, slave_ = -1;
    std::unique_ptr<znt::test::CloudPeer> peer_;
    ZNTClient client_;

    std::mutex mutex_;
    Bytes answer_ = Bytes(256, 0x5A);
    Clock::time_point peerHeld_, answerReady_;
    std::size_t peerBytes_ = 0;
};

RelayRig *rig = nullptr;

void BM_RelayFrame(benchmark::State &state) {
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    Bytes data(payload);
    for (std::size_t i = 0; i < payload; ++i) data[i] = static_cast<std::uint8_t>(i);
    const Bytes frame = znt::test::ReaderModel::replyFrame(0x60, data);
    rig->setAnswer(payload);

    std::vector<double> up, down;
    RelayRig::Timing timing{};
    for (auto _ : state) {
        if (!rig->relay(frame, timing)) {
            state.SkipWithError("relay failed");
            break;
        }
        up.push_back(micros(timing.up));
        down.push_back(micros(timing.down));
        state.SetIterationTime(std::chrono::duration<double>(timing.up + timing.down).count());
    }
    state.counters["up_med_us"] = percentile(up, 0.5);
    state.counters["up_p99_us"] = percentile(up, 0.99);
    state.counters["up_wire_us"] = wireMicros(frame.size());
    state.counters["down_med_us"] = percentile(down, 0.5);
    state.counters["down_p99_us"] = percentile(down, 0.99);
    state.counters["down_wire_us"] = wireMicros(timing.answerFrameBytes);
}
BENCHMARK(BM_RelayFrame)->Arg(64)->Arg(512)->Arg(2048)->Arg(4000)->Iterations(500)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_IdlePolling(benchmark::State &state) {
    for (auto _ : state) {
        double before = rig->agentCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double used = rig->agentCpuSeconds() - before;
        state.counters["agent_cpu_ms_per_10s"] = used * 1e3;
        state.counters["agent_cpu_pct"] = used / 10.0 * 100.0;
    }
}
BENCHMARK(BM_IdlePolling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // The agent's log lines would measure the console, not the agent.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("multi_sink", std::make_shared<spdlog::sinks::null_sink_mt>()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    znt::test::SessionResolver names;
    int status = 0;
    try {
        RelayRig shared;
        rig = &shared;
        benchmark::RunSpecifiedBenchmarks();
        rig = nullptr;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "relay_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    return status;
}
