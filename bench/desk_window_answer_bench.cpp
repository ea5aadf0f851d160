// How long the desk window takes to answer a window-registry message while
// the history's work waits: the history page (published in the registry
// as the program publishes its main window) with its worker, over a
// history in a program folder of its own, and a probe thread that sends
// the window a message every few milliseconds and times each answer.
// Four phases, in this order:
//   idle           nothing runs: the floor;
//   settings save  the save's job waits for a lock on Quenda.ini held by
//                  another descriptor (as another program's flock), L s;
//   locked delete  delete all of a search while another connection holds
//                  the history's write lock for L s;
//   hostile search the first search after start-up for an address text
//                  over rows of a million characters, with the search's
//                  own bound (5 s).
// Each prints the answers' median and worst beside the idle floor, and the
// worst as a multiple of the floor's worst; the search also its length from
// the press to the page (or the notice) shown. Exits 1 when a phase had no
// answer or an answer was missed.
//
// Needs a build with Qt (-DZNT_BUILD_QT=ON -DZNT_BUILD_BENCH=ON):
//   ninja -C build/bench-qt desk_window_answer_bench && build/bench-qt/bench/desk_window_answer_bench
// Options: --lock-seconds=L (default 3), --idle-seconds=S (default 2),
// --hostile-rows=N (default 60; the figures are for 300),
// --interval-ms=M between probes (default 20).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "HistoryPageWidget.h"
#include "HistoryWorker.h"
#include "JobWait.h"
#include "SpeedButton.h"
#include "SqlDb.h"
#include "WindowRegistry.h"
#include "iniunit.h"
#include "uDatebase.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kProbe = 0x400;
const QString kCaption = QStringLiteral("窗口应答基准窗口");

// The page with its boxes answered at once (the bench measures the work).
class BenchPage : public HistoryPageWidget {
public:
    using HistoryPageWidget::HistoryPageWidget;
    void notice(const std::string &t) override { notices.push_back(t); }
    bool confirm(const std::string &) override { return true; }
    void errorBox(const std::string &t) override { notices.push_back(t); }
    std::vector<std::string> notices;
};

// Sends the probe every interval and keeps each answer's time under the
// phase in force when it was sent.
class Probe {
public:
    explicit Probe(int intervalMs) : interval_(intervalMs) {
        thread_ = std::thread([this] { run(); });
    }
    ~Probe() {
        stop_ = true;
        thread_.join();
    }
    void phase(int p) { phase_ = p; }
    std::vector<double> samples(int p) {
        std::lock_guard lock(mutex_);
        return samples_[static_cast<std::size_t>(p)];
    }
    int missed() const { return missed_; }

private:
    void run() {
        while (!stop_) {
            const int p = phase_;
            const auto t = Clock::now();
            const bool answered = p >= 0 && sendWindowMessage(kCaption, kProbe, 0, 0, 30000).has_value();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            if (p >= 0) {
                std::lock_guard lock(mutex_);
                if (answered) samples_[static_cast<std::size_t>(p)].push_back(ms);
                else ++missed_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(interval_));
        }
    }
    int interval_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{-1};
    std::atomic<int> missed_{0};
    std::mutex mutex_;
    std::vector<double> samples_[4];
    std::thread thread_;
};

void serveFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int option(int argc, char **argv, const char *name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atoi(argv[i] + prefix.size());
    return fallback;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv) {
    const int lockSeconds = option(argc, argv, "lock-seconds", 3);
    const int idleSeconds = option(argc, argv, "idle-seconds", 2);
    const int hostileRows = option(argc, argv, "hostile-rows", 60);
    const int intervalMs = option(argc, argv, "interval-ms", 20);

    char folderName[] = "/tmp/porvan-answer-bench-XXXXXX";
    if (!mkdtemp(folderName)) return 1;
    const fs::path folder = folderName;
    setenv("PORVAN_HOME", folder.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path runtime = folder / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    DatabaseConfig config;
    config.file = folder / kDatabaseFileName;
    config.password = SecretText("482957");
    DbStatus status;
    if (!CreateDatabaseFile(config, status)) {
        std::fprintf(stderr, "cannot create the history: %s\n", status.detail.c_str());
        return 1;
    }
    {
        sql::Database db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
        db.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
                "INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址) SELECT '2024-05-01 10:00:00', x, "
                "CASE x % 2 WHEN 0 THEN '乙' ELSE '甲' END, '北京市东城区' || x || '号' FROM n");
        const std::string text = "substr(replace(hex(zeroblob(500000)), '0', 'a'), 1, 1000000)";
        db.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                std::to_string(hostileRows) + ") INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址) "
                "SELECT '2024-06-01 08:00:00', '110101199001019999', '长', " + text + " FROM n");
    }
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");

    std::optional<HistoryWorker> worker;
    worker.emplace(config);
    BenchPage page(*worker);
    page.setWindowTitle(kCaption);
    new WindowPublisher(&page, [](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    for (int i = 0; i < 500 && !findWindow(kCaption); ++i) serveFor(10);

    Probe probe(intervalMs);
    const char *names[] = {"idle", "settings save", "locked delete", "hostile search"};
    bool ok = true;

    probe.phase(0);
    serveFor(idleSeconds * 1000);

    {
        // Another descriptor's flock on Quenda.ini's lock file, let go after L s.
        int fd = ::open((folder / "Quenda.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        QTimer::singleShot(lockSeconds * 1000, [&fd] {
            ::close(fd);
            fd = -1;
        });
        probe.phase(1);
        auto job = worker->post([&](HistoryJob &j) { settings.IniStructSave(true, false, true, "75", j.cancelFlag()); });
        serveEventsUntilDone(&page, *job, QStringLiteral("正在保存参数配置..."));
        if (fd >= 0) ::close(fd);
    }

    {
        // Another connection's write lock; the delete of the 甲 rows waits for it.
        page.cb_SearchName->click();
        page.e_SearchName->setText(QStringLiteral("甲"));
        page.sb_SearchRec->click();
        page.cb_SearchName->click();
        sql::Database other = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
        other.exec("BEGIN IMMEDIATE");
        QTimer::singleShot(lockSeconds * 1000, [&other] { other.exec("ROLLBACK"); });
        probe.phase(2);
        page.SB_deleteall->click();
        if (other.inTransaction()) other.exec("ROLLBACK");
        if (!page.notices.empty()) std::printf("locked delete said: %s\n", page.notices.back().c_str());
    }

    // The first search of a worker just started, as after start-up.
    probe.phase(-1);
    page.notices.clear();
    worker.reset();
    worker.emplace(config);
    BenchPage searchPage(*worker);
    searchPage.setWindowTitle(kCaption + QStringLiteral("（查询）"));
    searchPage.hooks().prepareOpen();
    searchPage.AddrChBox->click();
    searchPage.AddrEdit->setText(QStringLiteral("aaaaaaaaaaaaaaaaaab"));
    probe.phase(3);
    const auto pressed = Clock::now();
    searchPage.sb_SearchRec->click();
    const double searchMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    serveFor(intervalMs * 3);
    probe.phase(-1);

    const std::vector<double> floor = probe.samples(0);
    std::printf("window answer times (ms), probe every %d ms, locks held %d s, %d hostile rows:\n", intervalMs,
                lockSeconds, hostileRows);
    for (int p = 0; p < 4; ++p) {
        const std::vector<double> s = probe.samples(p);
        if (s.empty()) ok = false;
        std::printf("  %-15s answers %4zu  median %8.2f  worst %8.2f  worst/floor %6.1f\n", names[p], s.size(),
                    median(s), worst(s), worst(floor) > 0 ? worst(s) / worst(floor) : 0.0);
    }
    std::printf("  hostile search: %.0f ms from the press to the %s (bound %lld ms)\n", searchMs,
                searchPage.notices.empty() ? "page shown" : "notice",
                static_cast<long long>(kSearchTimeLimit.count()));
    if (!searchPage.notices.empty()) std::printf("  the notice: %s\n", searchPage.notices.back().c_str());
    if (probe.missed()) {
        std::printf("  %d probes unanswered\n", probe.missed());
        ok = false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
