// What the whole desk program costs while it idles: the real Porvan,
// offscreen, in a program folder of its own with the stand-in SDK and photo
// decoder and the card renderer, for S seconds in each of three states:
//   (a) a reader on port 1001 and no card on it,
//   (b) no reader on any port,
//   (c) a card left on the reader.
// Each prints the process's share of a core (all its threads) and its
// memory growth, measured after it is up and a warm-up, beside a floor: a
// bare Qt program with an event loop and the same timers
// (desk_program_floor). Exits 1 when the program does not run through (start,
// close on SIGTERM); a missed target is printed as such and fails the run
// only with --strict (on a loaded machine the floor itself costs more than
// some targets, and a short run's growth is the first card's allocations).
//
// Needs a build with Qt (-DZNT_BUILD_QT=ON -DZNT_BUILD_BENCH=ON):
//   ninja -C build/bench-qt desk_program_idle_bench && build/bench-qt/bench/desk_program_idle_bench
// Options: --seconds=S each state (default 10), --warmup=S (default 2),
// --program=PATH another build of Porvan (to compare two builds in one run),
// --strict (a missed target fails the run).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CardSdkApi.h"
#include "cardsdk/CardSdkControl.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

extern char **environ;

namespace {

constexpr const char *kCard = "card.A.name = 张三\n"
                              "card.A.idnumber = 11010119800102001X\n"
                              "card.A.birth = 19800102\n"
                              "card.A.address = 北京市东城区景山前街4号\n"
                              "card.A.validfrom = 20150714\n"
                              "card.A.validto = 20350714\n"
                              "card.A.newaddress = 北京市西城区德胜门外大街1号\n";

std::string programPath = PORVAN_PROGRAM;
bool strict = false;

// Growth below this is the allocator's and the kernel's page accounting.
constexpr long kGrowthNoiseKb = 256;

struct Usage {
    double cpuSeconds = 0; // on a CPU, all the threads that live now
    long threads = 0;
    long rssKb = 0;
};

// The CPU time comes from each thread's schedstat (nanoseconds: a short run
// is still measured finely, where the process's clock ticks are 10 ms); an
// idle desk starts no threads, which the thread count shows.
Usage usageOf(pid_t pid) {
    Usage u;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto &task : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            u.cpuSeconds += ns / 1e9;
            ++u.threads;
        }
    }
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    return u;
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::trunc) << text;
}

// A child with our environment plus `extra`; its output goes to `log`.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra, const fs::path &log) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto &x : extra) env.push_back(x);
    std::vector<char *> argv, envp;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// SIGTERM, then up to 30 s for the program to close itself; true when it
// ended by itself with status 0.
bool stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

struct Figures {
    double cpuPct = 0;
    long growthKb = 0;
    double span = 0;
    long threadsBefore = 0, threadsAfter = 0;
    bool ok = false; // started, measured, ended cleanly
};

Figures measure(pid_t pid, double warmup, double seconds) {
    Figures f;
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const auto t1 = Clock::now();
    const Usage u1 = usageOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Usage u2 = usageOf(pid);
    f.span = std::chrono::duration<double>(Clock::now() - t1).count();
    f.cpuPct = 100.0 * (u2.cpuSeconds - u1.cpuSeconds) / f.span;
    f.growthKb = u2.rssKb - u1.rssKb;
    f.threadsBefore = u1.threads;
    f.threadsAfter = u2.threads;
    f.ok = u1.rssKb > 0 && u2.rssKb > 0;
    return f;
}

// A program folder of Porvan's with its libraries and the reader's scenario.
struct ProgramFolder {
    explicit ProgramFolder(const std::string &scenario) {
        char name[] = "/tmp/porvan-idle.XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
        path = name;
        for (const fs::path &from : {fs::path(PORVAN_STANDIN_DIR) / CARDSDK_LIBRARY,
                                     fs::path(PORVAN_STANDIN_DIR) / WLTDEC_LIBRARY, fs::path(PORVAN_DRAWCARD)})
            fs::copy_file(from, path / from.filename());
        fs::copy_file(programPath, path / "Porvan");
        fs::create_directory(path / "runtime");
        fs::permissions(path / "runtime", fs::perms::owner_all);
        // Auto reading, stores on, a card taken away is cleared from the page.
        writeFile(path / "Quenda.ini", "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=0\n");
        writeFile(path / CARDSDK_SCENARIO_FILE, scenario);
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> env() const {
        return {"QT_QPA_PLATFORM=offscreen", "PORVAN_HOME=" + path.string(), "XDG_RUNTIME_DIR=" + (path / "runtime").string()};
    }
    fs::path path;
};

// Porvan in the state of `scenario`, measured once it has loaded the SDK
// (and, with a reader, found it).
Figures measureProgram(const std::string &scenario, bool reader, double warmup, double seconds) {
    ProgramFolder folder(scenario);
    const pid_t pid = spawn({(folder.path / "Porvan").string()}, folder.env(),
                            folder.path / "output.txt");
    const char *awaited = reader ? "reader found on port" : "loaded ";
    const auto until = Clock::now() + 120s;
    bool up = false;
    while (!up && Clock::now() < until) {
        up = readFile(folder.path / "Porvan.log").find(awaited) != std::string::npos;
        int status = 0;
        if (!up && ::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "Porvan ended before it was up:\n%s\n%s\n", readFile(folder.path / "output.txt").c_str(),
                         readFile(folder.path / "Porvan.log").c_str());
            return {};
        }
        if (!up) std::this_thread::sleep_for(20ms);
    }
    if (!up) {
        std::fprintf(stderr, "Porvan did not come up in 120 s:\n%s\n", readFile(folder.path / "Porvan.log").c_str());
        stop(pid);
        return {};
    }
    Figures f = measure(pid, warmup, seconds);
    if (!stop(pid)) {
        std::fprintf(stderr, "Porvan did not close cleanly on SIGTERM:\n%s\n", readFile(folder.path / "output.txt").c_str());
        f.ok = false;
    }
    return f;
}

Figures measureFloor(bool spinner, double warmup, double seconds) {
    ProgramFolder folder(""); // for its runtime folder
    std::vector<std::string> args{PORVAN_FLOOR};
    if (spinner) args.emplace_back("--spinner");
    const pid_t pid = spawn(args, folder.env(), folder.path / "output.txt");
    Figures f = measure(pid, warmup, seconds);
    f.ok &= stop(pid);
    return f;
}

bool report(const char *name, const Figures &d, const Figures &floor, double cpuTarget) {
    // Judged at the precision printed.
    const bool cpuOk = d.ok && std::round(d.cpuPct * 100) / 100 <= cpuTarget;
    const bool memOk = d.ok && d.growthKb <= kGrowthNoiseKb;
    std::printf("  %s\n", name);
    if (!d.ok) std::printf("    (the program did not run through: see above)\n");
    std::printf("    CPU %% of core  %8.2f (target <= %.1f)%s   floor %.2f, program/floor %.1fx\n", d.cpuPct, cpuTarget,
                cpuOk ? "" : "  MISSED", floor.cpuPct, floor.cpuPct > 0 ? d.cpuPct / floor.cpuPct : 0.0);
    std::printf("    memory growth  %8ld KB over %.1f s (target none, <= %ld KB noise)%s   floor %ld KB\n", d.growthKb,
                d.span, kGrowthNoiseKb, memOk ? "" : "  MISSED", floor.growthKb);
    std::printf("    threads        %8ld at the start, %ld at the end\n", d.threadsBefore, d.threadsAfter);
    std::fflush(stdout);
    return d.ok && ((cpuOk && memOk) || !strict);
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 10, warmup = 2;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--seconds=", 10)) seconds = std::atof(argv[i] + 10);
        else if (!std::strncmp(argv[i], "--warmup=", 9)) warmup = std::atof(argv[i] + 9);
        else if (!std::strncmp(argv[i], "--program=", 10)) programPath = argv[i] + 10;
        else if (!std::strcmp(argv[i], "--strict")) strict = true;
        else {
            std::fprintf(stderr, "usage: %s [--seconds=S] [--warmup=S] [--program=PATH] [--strict]\n", argv[0]);
            return 2;
        }
    }
    if (seconds <= 0 || warmup < 0) return 2;
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("whole desk program %s, offscreen, stand-in SDK, %.0f s each (after %.0f s warm-up)\n",
                programPath.c_str(), seconds, warmup);
    std::fflush(stdout);
    // The spinner turns in every state: reading is on and the thread polls.
    const Figures floor = measureFloor(true, warmup, seconds);
    std::printf("  floor: bare Qt event loop, two 1 s timers and a 30/s timer: CPU %.2f %%, growth %ld KB\n",
                floor.cpuPct, floor.growthKb);
    bool ok = floor.ok;
    ok &= report("(a) reader, no card", measureProgram(std::string("port.1001 = 1\nafter = none\n") + kCard, true, warmup, seconds),
                 floor, 1.0);
    ok &= report("(b) no reader", measureProgram(kCard, false, warmup, seconds), floor, 0.5);
    ok &= report("(c) card left on the reader",
                 measureProgram(std::string("port.1001 = 1\nafter = A\n") + kCard, true, warmup, seconds), floor, 1.5);
    std::printf(ok ? "ran through%s\n" : "FAILED\n", ok && !strict ? " (targets judged above; --strict fails on them)" : "");
    return ok ? 0 : 1;
}
