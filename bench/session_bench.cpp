// Cost of the session's framed exchange over loopback against the test cloud
// peer, beside a plain blocking-socket round trip to the same peer as the
// floor. "vs_floor" is the session's time per round trip over the floor's
// for the same payload size; "allocs" counts heap allocations per round trip
// on the calling thread (the peer's own thread is not counted).
#include <benchmark/benchmark.h>

#include "CloudPeer.h"
#include "ZNTSocketSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

namespace {
thread_local std::size_t allocations = 0;
}

// Counts every allocation of the thread; malloc and free underneath.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    ++allocations;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using znt::test::CloudPeer;
using Clock = std::chrono::steady_clock;

std::map<std::int64_t, double> floorNs; // payload size -> ns per round trip

std::vector<std::uint8_t> payloadOf(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
}

int connectBlocking(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        std::abort();
    return fd;
}

bool readExactly(int fd, std::uint8_t *into, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::recv(fd, into, count, 0);
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The floor: one write of the ready frame and a blocking read of the answer.
void BM_BlockingSocketRoundTrip(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    CloudPeer peer;
    const int fd = connectBlocking(peer.port());
    const std::vector<std::uint8_t> frame = CloudPeer::encode(payloadOf(size));
    std::vector<std::uint8_t> answer(frame.size());
    const auto start = Clock::now();
    for (auto _ : state) {
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(frame.size()) ||
            !readExactly(fd, answer.data(), answer.size())) {
            state.SkipWithError("floor round trip failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    floorNs[state.range(0)] = ns / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

void BM_SessionRoundTrip(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    CloudPeer peer;
    ZNTSocketSession session;
    if (!session.connect("127.0.0.1", peer.portText())) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::vector<std::uint8_t> payload = payloadOf(size);
    std::vector<std::uint8_t> answer(ZNTSession::BUF_SIZE);
    std::size_t allocated = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const std::size_t before = allocations;
        session.send(payload.data(), static_cast<unsigned>(size));
        const int got = session.recieve(answer.data(), static_cast<unsigned>(answer.size()));
        allocated += allocations - before;
        if (got != static_cast<int>(size)) {
            state.SkipWithError("session round trip failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocated),
                                                  benchmark::Counter::kAvgIterations);
    if (auto floor = floorNs.find(state.range(0)); floor != floorNs.end())
        state.counters["vs_floor"] = ns / floor->second;
}

// Frames per second one way: the peer reads and never answers.
void BM_SessionSend(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    CloudPeer peer(CloudPeer::answers({}));
    ZNTSocketSession session;
    if (!session.connect("127.0.0.1", peer.portText())) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::vector<std::uint8_t> payload = payloadOf(size);
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = allocations;
        const int written = session.send(payload.data(), static_cast<unsigned>(size));
        allocated += allocations - before;
        if (written != static_cast<int>(size + 3)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size + 3));
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocated),
                                                  benchmark::Counter::kAvgIterations);
}

// The floor runs first so that each session run can report its ratio.
BENCHMARK(BM_BlockingSocketRoundTrip)->Arg(64)->Arg(1024)->Arg(8189)->UseRealTime();
BENCHMARK(BM_SessionRoundTrip)->Arg(64)->Arg(1024)->Arg(8189)->UseRealTime();
BENCHMARK(BM_SessionSend)->Arg(64)->Arg(8189)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
