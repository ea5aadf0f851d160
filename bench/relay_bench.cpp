// The agent's own cost per relayed frame beside a bare relay, and what an
// idle agent costs beside the floor of its idle loop.
//
// Run (one line):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZNT_BUILD_BENCH=ON -DZNT_BUILD_QT=OFF && ninja -C build-bench relay_bench && ./build-bench/bench/relay_bench
// Own options, ahead of Google Benchmark's: --rounds=N frames of each size
// (default 500), --idle-seconds=S for the idle measure (default 10).
//
// Each relay has a line of its own: a pseudo-terminal whose master side this
// program drives as the reader, and the test cloud peer on 127.0.0.1. The
// agent runs readUARTAgentThread (the reader model answers its start-up
// commands); the bare relay is a thread that does only what any relay must:
// poll, read the frame, send its payload, receive the answer, write the
// answer frame. Frames go to the two in turn, and all threads share one
// CPU, so that a busy machine slows both alike.
//
//   up    the frame is written to the pty   -> the peer holds its payload
//   down  the peer has its answer ready     -> the 0x31 frame is read back
//   wire  the same bytes at 921600 baud (10 bits a byte): what a real line
//         adds on top and the pty does not
//   vs_bare  the agent's median up + down over the bare relay's; vs_bare_p10
//         the same at the 10th percentile, where a busy machine's
//         scheduling delays weigh least
//
// Counters are microseconds (median and p99 over the rounds). The idle
// measure lets the agent wait for a card with its reader open, beside the
// bare relay (which blocks until a frame comes) and a thread doing the least
// an agent can do while it waits: a 300 ms poll on its port, again and
// again, so that it sees a stop request. It reports each one's wake-ups per
// second (context switches) and share of a core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
constexpr double kRatioTarget64 = 1.2;
constexpr double kRatioTarget4000 = 1.3;
constexpr double kIdleWakeupsTarget = 4.0;
constexpr double kIdleCpuPctTarget = 0.05;

int rounds = 500;
int idleSeconds = 10;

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
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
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

std::uint8_t xorOf(const std::uint8_t *bytes, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

// What one thread has used: CPU time and context switches (each wake-up
// from a wait is one).
struct ThreadUse {
    double cpuSeconds = 0;
    long switches = 0;
};

ThreadUse useOf(pthread_t thread, pid_t tid) {
    ThreadUse use;
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &ts) == 0)
        use.cpuSeconds = ts.tv_sec + ts.tv_nsec / 1e9;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        for (const char *key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
            if (line.rfind(key, 0) == 0) use.switches += std::stol(line.substr(std::strlen(key)));
    }
    return use;
}

// A thread that tells its kernel id once it runs.
class Worker {
public:
    template <class Body>
    void start(Body body) {
        thread_ = std::thread([this, body = std::move(body)]() mutable {
            tid_ = gettid();
            body();
        });
        while (tid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    ThreadUse use() { return useOf(thread_.native_handle(), tid_); }

private:
    std::thread thread_;
    std::atomic<pid_t> tid_{0};
};

// The reader's end of a line and the cloud peer behind the relay.
class Line {
public:
    Line() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = ttyname(slave_);
        peer_ = std::make_unique<znt::test::CloudPeer>([this](const znt::test::Payload &) {
            Clock::time_point held = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            peerHeld_ = held;
            znt::test::Answer answer = znt::test::Answer::frame(answer_);
            answerReady_ = Clock::now();
            return answer;
        });
    }
    ~Line() {
        peer_.reset();
        ::close(master_);
        ::close(slave_);
    }

    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &path() const { return path_; }
    std::uint16_t peerPort() const { return peer_->port(); }

    void setAnswer(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_.assign(size, 0x5A);
    }

    struct Timing {
        Clock::duration up, down;
        std::size_t answerFrameBytes;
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
        timing.answerFrameBytes = want;
        return true;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::unique_ptr<znt::test::CloudPeer> peer_;
    std::mutex mutex_;
    Bytes answer_ = Bytes(256, 0x5A);
    Clock::time_point peerHeld_, answerReady_;
};

// The agent: readUARTAgentThread on the line's pty, the peer as its server.
class AgentRelay {
public:
    AgentRelay() {
        char name[] = "/tmp/velcaro-bench-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
        work_ = name;
        mkdir((work_ + "/sys").c_str(), 0700);
        client_.uartPort = line.path();
        client_.serverHost = "127.0.0.1";
        client_.serverPort = std::to_string(line.peerPort());
        client_.sysfsRoot = work_ + "/sys";
        client_.clientKeyFile = work_ + "/no-key";
        client_.loadPause = std::chrono::milliseconds(1);
        worker.start([this] { client_.readUARTAgentThread(); });
        serveStartUp();
    }
    ~AgentRelay() {
        // The body clears the request as its first step: repeat it until it ends.
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            while (!ended) {
                client_.stopRequested = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        worker.join();
        ended = true;
        stopper.join();
        std::system(("rm -rf '" + work_ + "'").c_str());
    }

    Line line;
    Worker worker;

private:
    // The reader model answers the agent's commands until the relay loop is
    // about to begin (the account query is the cycle's last command).
    void serveStartUp() {
        znt::test::ReaderModel model;
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        std::uint8_t buf[4096];
        while (!(model.commandCount(0x10, 0x22) > 0 && !model.outputPending())) {
            if (Clock::now() > deadline) throw std::runtime_error("the agent did not start");
            pollfd p{line.master(), POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                ssize_t n = ::read(line.master(), buf, sizeof buf);
                if (n > 0) model.hostWrote(buf, static_cast<std::size_t>(n));
            }
            Bytes chunk;
            Clock::time_point next;
            while (model.takeDue(chunk, next)) writeAll(line.master(), chunk.data(), chunk.size());
        }
        // Let the agent read the last reply and enter its relay loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string work_;
    ZNTClient client_;
};

// The floor: poll, read, send, receive, write, nothing else.
class BareRelay {
public:
    BareRelay() : stop_(eventfd(0, EFD_CLOEXEC)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(line.peerPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (stop_ < 0 || socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("bare relay connect");
        worker.start([this] { run(); });
    }
    ~BareRelay() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        worker.join();
        ::close(socket_);
        ::close(stop_);
    }

    Line line;
    Worker worker;

private:
    // False once the stop is asked for.
    bool readable() {
        pollfd fds[2] = {{line.slave(), POLLIN, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return !(fds[1].revents & POLLIN);
    }
    bool recvAll(std::uint8_t *into, std::size_t count) {
        while (count > 0) {
            ssize_t n = ::recv(socket_, into, count, 0);
            if (n <= 0) return false;
            into += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendAll(const std::uint8_t *data, std::size_t count) {
        while (count > 0) {
            ssize_t n = ::send(socket_, data, count, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void run() {
        std::uint8_t frame[4096], out[8192], answer[8192];
        for (;;) {
            std::size_t have = 0, want = 0;
            while (want == 0 || have < want) {
                if (!readable()) return;
                ssize_t n = ::read(line.slave(), frame + have, sizeof frame - have);
                if (n <= 0) continue;
                have += static_cast<std::size_t>(n);
                if (want == 0 && have >= 7) want = ((frame[5] << 8) | frame[6]) + 8u;
                if (want > sizeof frame) return;
            }
            const std::size_t payload = ((frame[5] << 8) | frame[6]) - 3u;
            out[0] = static_cast<std::uint8_t>(payload >> 8);
            out[1] = static_cast<std::uint8_t>(payload);
            std::memcpy(out + 2, frame + 10, payload);
            out[2 + payload] = xorOf(out, 2 + payload);
            if (!sendAll(out, payload + 3)) return;
            if (!recvAll(answer, 2)) return;
            const std::size_t length = (answer[0] << 8) | answer[1];
            if (length + 3 > sizeof answer || !recvAll(answer + 2, length + 1)) return;
            // The answer frame as the reader takes it: preamble, LEN, 0x31, 0x00, data, check.
            static constexpr std::uint8_t preamble[] = {0xAA, 0xAA, 0xAA, 0x96, 0x69};
            std::memcpy(out, preamble, sizeof preamble);
            out[5] = static_cast<std::uint8_t>((length + 2) >> 8);
            out[6] = static_cast<std::uint8_t>(length + 2);
            out[7] = 0x31;
            out[8] = 0x00;
            std::memcpy(out + 9, answer + 2, length);
            out[9 + length] = xorOf(out + 5, length + 4);
            if (!writeAll(line.slave(), out, length + 10)) return;
        }
    }

    int stop_ = -1;
    int socket_ = -1;
};

// The least an agent waiting for a card can do: one 300 ms poll on its port
// after the other, to see a stop request between them.
class IdleFloor {
public:
    IdleFloor() {
        worker.start([this] {
            while (!stop_) {
                pollfd p{line.slave(), POLLIN, 0};
                ::poll(&p, 1, 300);
            }
        });
    }
    ~IdleFloor() {
        stop_ = true;
        worker.join();
    }

    Line line;
    Worker worker;

private:
    std::atomic<bool> stop_{false};
};

AgentRelay *agent = nullptr;
BareRelay *bare = nullptr;
IdleFloor *idleFloor = nullptr;
struct Ratio {
    double median = 0, p10 = 0;
};
std::map<std::int64_t, Ratio> ratios; // payload size -> agent over bare
bool relayFailed = false;

void BM_RelayFrame(benchmark::State &state) {
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    Bytes data(payload);
    for (std::size_t i = 0; i < payload; ++i) data[i] = static_cast<std::uint8_t>(i);
    const Bytes frame = znt::test::ReaderModel::replyFrame(0x60, data);
    agent->line.setAnswer(payload);
    bare->line.setAnswer(payload);

    Line::Timing a{}, b{};
    // One frame each first: the agent connects at its first frame.
    if (!agent->line.relay(frame, a) || !bare->line.relay(frame, b)) {
        state.SkipWithError("relay failed");
        relayFailed = true;
        return;
    }
    std::vector<double> up, down, total, bareUp, bareDown, bareTotal;
    for (auto _ : state) {
        if (!agent->line.relay(frame, a) || !bare->line.relay(frame, b)) {
            state.SkipWithError("relay failed");
            relayFailed = true;
            break;
        }
        up.push_back(micros(a.up));
        down.push_back(micros(a.down));
        total.push_back(micros(a.up + a.down));
        bareUp.push_back(micros(b.up));
        bareDown.push_back(micros(b.down));
        bareTotal.push_back(micros(b.up + b.down));
        state.SetIterationTime(std::chrono::duration<double>(a.up + a.down).count());
    }
    state.counters["up_med_us"] = percentile(up, 0.5);
    state.counters["up_p99_us"] = percentile(up, 0.99);
    state.counters["down_med_us"] = percentile(down, 0.5);
    state.counters["down_p99_us"] = percentile(down, 0.99);
    state.counters["bare_up_med_us"] = percentile(bareUp, 0.5);
    state.counters["bare_down_med_us"] = percentile(bareDown, 0.5);
    state.counters["up_wire_us"] = wireMicros(frame.size());
    state.counters["down_wire_us"] = wireMicros(a.answerFrameBytes);
    const double agentMedian = percentile(total, 0.5), bareMedian = percentile(bareTotal, 0.5);
    state.counters["agent_med_us"] = agentMedian;
    state.counters["bare_med_us"] = bareMedian;
    const double agentP10 = percentile(total, 0.1), bareP10 = percentile(bareTotal, 0.1);
    if (bareMedian > 0 && bareP10 > 0) {
        state.counters["vs_bare"] = agentMedian / bareMedian;
        state.counters["vs_bare_p10"] = agentP10 / bareP10;
        ratios[state.range(0)] = Ratio{agentMedian / bareMedian, agentP10 / bareP10};
    }
}

struct IdleFigures {
    double wakeupsPerSecond = 0, cpuPct = 0;
};
std::map<std::string, IdleFigures> idle;

void BM_Idle(benchmark::State &state) {
    for (auto _ : state) {
        const ThreadUse a0 = agent->worker.use(), b0 = bare->worker.use(), f0 = idleFloor->worker.use();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const ThreadUse a1 = agent->worker.use(), b1 = bare->worker.use(), f1 = idleFloor->worker.use();
        auto figures = [seconds](const ThreadUse &from, const ThreadUse &to) {
            return IdleFigures{(to.switches - from.switches) / seconds, (to.cpuSeconds - from.cpuSeconds) / seconds * 100};
        };
        idle["agent"] = figures(a0, a1);
        idle["bare"] = figures(b0, b1);
        idle["floor"] = figures(f0, f1);
    }
    for (const auto &[who, f] : idle) {
        state.counters[who + "_wakeups_per_s"] = f.wakeupsPerSecond;
        state.counters[who + "_cpu_pct"] = f.cpuPct;
    }
}

void printSummary() {
    std::printf("\nrelay_bench summary\n");
    for (auto [size, target] : {std::pair<std::int64_t, double>{64, kRatioTarget64}, {4000, kRatioTarget4000}}) {
        auto found = ratios.find(size);
        if (found == ratios.end()) continue;
        const Ratio &r = found->second;
        std::printf("  per frame, agent/bare at %4lld bytes: %.2fx median (target <= %.1fx)%s, %.2fx at p10\n",
                    static_cast<long long>(size), r.median, target, r.median <= target ? "" : "  MISSED", r.p10);
    }
    if (auto a = idle.find("agent"); a != idle.end()) {
        const IdleFigures &f = a->second, &floor = idle["floor"], &b = idle["bare"];
        std::printf("  idle agent: %.2f wake-ups/s (target <= %.0f)%s, %.4f %% of a core (target <= %.2f %%)%s\n",
                    f.wakeupsPerSecond, kIdleWakeupsTarget, f.wakeupsPerSecond <= kIdleWakeupsTarget ? "" : "  MISSED",
                    f.cpuPct, kIdleCpuPctTarget, f.cpuPct <= kIdleCpuPctTarget ? "" : "  MISSED");
        std::printf("  idle floor (300 ms polls): %.2f wake-ups/s, %.4f %% of a core; agent/floor CPU %.2fx\n",
                    floor.wakeupsPerSecond, floor.cpuPct, floor.cpuPct > 0 ? f.cpuPct / floor.cpuPct : 0.0);
        std::printf("  idle bare relay (blocks): %.2f wake-ups/s, %.4f %% of a core\n", b.wakeupsPerSecond, b.cpuPct);
    }
}

// Pins this thread, and so every thread it makes later, to the last CPU it
// may use. Returns that CPU, or -1 when it could not.
int pinToOneCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) last = cpu;
    if (last < 0) return -1;
    CPU_ZERO(&set);
    CPU_SET(last, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? last : -1;
}

// Takes --rounds=N and --idle-seconds=S out of the arguments.
void takeOwnOptions(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--idle-seconds=", 0) == 0) {
            idleSeconds = std::max(1, std::atoi(arg.c_str() + 15));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

} // namespace

int main(int argc, char **argv) {
    // The agent's log lines would measure the console, not the agent.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("multi_sink", std::make_shared<spdlog::sinks::null_sink_mt>()));
    takeOwnOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("BM_RelayFrame", BM_RelayFrame)
        ->Arg(64)->Arg(512)->Arg(2048)->Arg(4000)
        ->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Idle", BM_Idle)->Iterations(1)->Unit(benchmark::kMillisecond);

    znt::test::SessionResolver names;
    // Every thread on one CPU, so that each hand-over is a switch on that
    // CPU for both relays alike: spread over several, the wake-ups across
    // CPUs cost more than the relays themselves and depend on where the
    // scheduler put each thread (and on what else the machine runs there).
    const int cpu = pinToOneCpu();
    if (cpu >= 0) std::printf("relay_bench: all threads on CPU %d\n", cpu);
    int status = 0;
    try {
        AgentRelay agentRelay;
        BareRelay bareRelay;
        IdleFloor floor;
        agent = &agentRelay;
        bare = &bareRelay;
        idleFloor = &floor;
        benchmark::RunSpecifiedBenchmarks();
        agent = nullptr;
        bare = nullptr;
        idleFloor = nullptr;
        printSummary();
        if (relayFailed) {
            std::fprintf(stderr, "relay_bench: a frame was not relayed\n");
            status = 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "relay_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    return status;
}
