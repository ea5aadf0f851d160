// What an idle desk costs: the polling thread and the main form's handling
// of its messages (the real form logic, a fake view, the SQLCipher history)
// with the stand-in SDK, for S seconds in each of three states:
//   (a) a reader on port 1001 and no card on it,
//   (b) no reader on any port,
//   (c) a card left on the reader.
// Each prints SDK cycles per second (poll results handled), the process's
// share of a core and its memory growth after the first second, beside a
// floor: a thread doing nothing but the same waits (100 ms, 1 s in (b)).
// Then a card is placed on the reader again and again and the time until the
// read page shows it is taken (median and worst).
//
// Run (one line):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZNT_BUILD_BENCH=ON -DZNT_BUILD_QT=OFF && ninja -C build-bench desk_idle_bench && ./build-bench/bench/desk_idle_bench
// Options: --seconds=S each state (default 10), --placements=N (default 20).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/null_sink.h>

#include "DeskLog.h"
#include "MainFrm.h"
#include "PorvanSystem.h"
#include "desk/FakeMainFormView.h"
#include "desk/MessageLoop.h"
#include "desk/StandInSdk.h"
#include "uPublic.h"
#include "uThReadCard.h"

using namespace porvan;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char *kCard = "card.A.name = 张三\n"
                              "card.A.idnumber = 11010119800102001X\n"
                              "card.A.birth = 19800102\n"
                              "card.A.validfrom = 20150714\n"
                              "card.A.validto = 20350714\n"
                              "card.A.newaddress = 北京市西城区德胜门外大街1号\n";

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long rssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Figures {
    double cyclesPerSecond = 0, cpuPct = 0;
    long growthKb = 0;
    double span = 0; // seconds measured
};

// The view, with the moment the read page showed a card.
class TimedView : public test::FakeMainFormView {
public:
    void showCardTexts(const CardTexts &t) override {
        if (!t.idNumber.empty() && texts.idNumber.empty()) shownAt = Clock::now();
        FakeMainFormView::showCardTexts(t);
    }
    Clock::time_point shownAt{};
};

// The program's parts as main() puts them together, in a program folder of
// their own; the polling thread at the program's own priority.
struct Desk {
    explicit Desk(const std::string &scenario) {
        // Auto reading, stores on, a card taken away is cleared from the page.
        folder.write("Quenda.ini", "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=0\n");
        folder.scenario(scenario);
        form.FormCreate();
        form.FormShow();
    }
    ~Desk() {
        loop.close();
        system.finishPolling({}, 10s);
        SetReadingEnabled(false);
        sdkFailed = false;
    }
    // Serves the thread's messages for a while; counts the poll results.
    void serve(Clock::duration span, const std::function<bool()> &done = {}) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) break;
            bool stopped = loop.run(
                [&](const test::Message &m) {
                    form.WndProc(m.msg, m.wParam, m.lParam);
                    if (m.msg == WM_POLLRESULT) counted(Clock::now());
                    return !(done && done());
                },
                left);
            if (stopped) return;
        }
    }

    test::StandInFolder folder;
    TimedView view;
    PorvanSystem system;
    test::MessageLoop loop;
    TmainForm form{view, system, loop};

    void counted(Clock::time_point at) {
        if (at >= countFrom) ++polls;
    }
    Clock::time_point countFrom = Clock::time_point::max(); // poll results counted from here
    long polls = 0;
};

Figures measureDesk(const std::string &scenario, double seconds) {
    Desk desk(scenario);
    desk.serve(1s);
    const auto t1 = Clock::now();
    const double c1 = cpuSeconds();
    const long r1 = rssKb();
    desk.countFrom = t1;
    desk.serve(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds - 1)));
    const double span = secondsSince(t1);
    Figures f;
    f.span = span;
    f.cyclesPerSecond = static_cast<double>(desk.polls) / span;
    f.cpuPct = 100.0 * (cpuSeconds() - c1) / span;
    f.growthKb = rssKb() - r1;
    return f;
}

// The floor: a thread that only waits, wait after wait.
Figures measureFloor(std::chrono::milliseconds wait, double seconds) {
    std::atomic<long> cycles{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        auto next = Clock::now();
        while (!stop) {
            next += wait;
            std::this_thread::sleep_until(next);
            ++cycles;
        }
    });
    std::this_thread::sleep_for(1s);
    const auto t1 = Clock::now();
    const double c1 = cpuSeconds();
    const long r1 = rssKb(), n1 = cycles;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 1));
    const double span = secondsSince(t1);
    Figures f;
    f.span = span;
    f.cyclesPerSecond = static_cast<double>(cycles - n1) / span;
    f.cpuPct = 100.0 * (cpuSeconds() - c1) / span;
    f.growthKb = rssKb() - r1;
    stop = true;
    waiter.join();
    return f;
}

// Growth below this is the allocator's and the kernel's page accounting.
constexpr long kGrowthNoiseKb = 256;

// CPU is judged at the precision it is printed with; cycles within one
// cycle over the window, which its two edges can cut anywhere.
bool within(double value, double target, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale <= target;
}

bool report(const char *name, const Figures &d, const Figures &floor, double cyclesTarget, double cpuTarget) {
    const bool cyclesOk = d.cyclesPerSecond * d.span <= cyclesTarget * d.span + 1;
    const bool cpuOk = within(d.cpuPct, cpuTarget, 3);
    std::printf("  %s\n", name);
    std::printf("    SDK cycles/s   %10.2f (target <= %.0f, +-1 cycle in %.1f s)%s   floor %.2f\n", d.cyclesPerSecond,
                cyclesTarget, d.span,
                cyclesOk ? "" : "  MISSED", floor.cyclesPerSecond);
    std::printf("    CPU %% of core  %10.3f (target <= %.1f)%s   floor %.3f, desk/floor %.1fx\n", d.cpuPct, cpuTarget,
                cpuOk ? "" : "  MISSED", floor.cpuPct, floor.cpuPct > 0 ? d.cpuPct / floor.cpuPct : 0.0);
    std::printf("    memory growth after 1 s %7ld KB (target none, <= %ld KB noise)%s   floor %ld KB\n", d.growthKb,
                kGrowthNoiseKb, d.growthKb <= kGrowthNoiseKb ? "" : "  MISSED", floor.growthKb);
    std::fflush(stdout);
    return cyclesOk && cpuOk && d.growthKb <= kGrowthNoiseKb;
}

// Places the card, takes the time until the read page shows it, takes it
// away and waits until the page is clear, at a random phase of the poll.
std::vector<double> measurePlacements(int placements) {
    const std::string none = std::string("port.1001 = 1\nafter = none\n") + kCard;
    const std::string placed = std::string("port.1001 = 1\nafter = A\n") + kCard;
    Desk desk(none);
    desk.serve(1s);
    std::mt19937 random(20);
    std::uniform_int_distribution<int> phase(0, 250);
    std::vector<double> ms;
    for (int i = 0; i < placements; ++i) {
        desk.serve(std::chrono::milliseconds(phase(random)));
        desk.view.shownAt = {};
        const auto placedAt = Clock::now();
        desk.folder.scenario(placed);
        desk.serve(5s, [&] { return desk.view.shownAt != Clock::time_point{}; });
        if (desk.view.shownAt == Clock::time_point{}) {
            std::fprintf(stderr, "desk_idle_bench: a placed card was not shown within 5 s\n");
            ms.push_back(5000);
        } else {
            ms.push_back(std::chrono::duration<double, std::milli>(desk.view.shownAt - placedAt).count());
        }
        desk.folder.scenario(none);
        desk.serve(5s, [&] { return desk.view.texts.idNumber.empty(); });
    }
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 10;
    int placements = 20;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) seconds = std::max(2.0, std::atof(arg.c_str() + 10));
        else if (arg.rfind("--placements=", 0) == 0) placements = std::max(1, std::atoi(arg.c_str() + 13));
        else {
            std::fprintf(stderr, "usage: desk_idle_bench [--seconds=S] [--placements=N]\n");
            return 2;
        }
    }
    try {
        setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>());
        std::printf("desk_idle_bench: %.0f s each, %d placements\n", seconds, placements);
        const Figures floor100 = measureFloor(100ms, seconds);
        const Figures floor1000 = measureFloor(1000ms, seconds);
        bool ok = true;
        ok &= report("(a) reader, no card", measureDesk(std::string("port.1001 = 1\nafter = none\n") + kCard, seconds),
                     floor100, 10, 1.0);
        ok &= report("(b) no reader", measureDesk(kCard, seconds), floor1000, 2, 0.5);
        ok &= report("(c) card left on the reader",
                     measureDesk(std::string("port.1001 = 1\nafter = A\n") + kCard, seconds), floor100, 10, 1.0);
        std::vector<double> ms = measurePlacements(placements);
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("  card placed to card shown: median %.1f ms (target <= 150)%s, worst %.1f ms over %zu\n", median,
                    median <= 150 ? "" : "  MISSED", ms.back(), ms.size());
        ok &= median <= 150;
        std::printf("desk_idle_bench: %s\n", ok ? "all within target" : "some figures MISSED their target");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "desk_idle_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
