// The window registry across processes: this test's windows and a sibling
// program's stand-in (porvan-window-peer, a real child process) find,
// raise and message each other by caption; a peer of another user, a
// silent owner and a socket left behind by an ended program are handled.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include "WindowRegistry.h"
#include "desk/DeskQtTest.h"
#include "uPublic.h"

using namespace porvan;
using namespace std::chrono_literals;

namespace {

const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_window_registry_widget_test"));

const QString kMainCaption = QStringLiteral("第二代居民身份证阅读软件");
constexpr uid_t kOtherUser = 65534; // nobody

struct Received {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    int count = 0;
};

// A shown window of this process, published under caption.
struct OwnWindow {
    explicit OwnWindow(const QString &caption) {
        window.setWindowTitle(caption);
        publisher = new WindowPublisher(&window, [this](unsigned m, std::uintptr_t w, std::intptr_t l) {
            received.message = m;
            received.wParam = w;
            received.lParam = l;
            ++received.count;
            return static_cast<std::intptr_t>(42);
        });
        window.show();
    }
    QWidget window;
    WindowPublisher *publisher = nullptr;
    Received received;
};

// porvan-window-peer run to its end while this process keeps serving.
struct PeerResult {
    int exitCode = -1;
    QString output;
};
PeerResult runPeer(const QStringList &arguments) {
    QProcess peer;
    peer.start(QStringLiteral(PORVAN_WINDOW_PEER), arguments);
    if (!peer.waitForStarted(5000)) return {};
    // The peer may be talking to a window of this process: keep its events going.
    (void)QTest::qWaitFor([&peer] { return peer.state() == QProcess::NotRunning; }, 20000);
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished(2000);
        return {};
    }
    return {peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1,
            QString::fromUtf8(peer.readAllStandardOutput()).trimmed()};
}

// A peer that keeps running (its own window), ended by closing its input.
class LivePeer {
public:
    explicit LivePeer(const QStringList &arguments) {
        process_.start(QStringLiteral(PORVAN_WINDOW_PEER), arguments);
        ready_ = process_.waitForStarted(5000) && waitForLine(QStringLiteral("ready"));
    }
    ~LivePeer() { finish(); }
    // Ends it and gives all it printed: a line it wrote just now may not
    // have been read from its pipe yet while it runs.
    QString finish() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(30000)) {
                process_.kill();
                process_.waitForFinished(2000);
            }
        }
        return output();
    }
    bool ready() const { return ready_; }
    int exitCode() const { return process_.exitCode(); }
    bool waitForLine(const QString &line) {
        (void)QTest::qWaitFor([&] { return hasLine(line) || process_.state() == QProcess::NotRunning; }, 10000);
        return hasLine(line);
    }
    // Everything it printed so far.
    QString output() {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_;
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QProcess &process() { return process_; }

private:
    bool hasLine(const QString &line) { return output().split(QLatin1Char('\n')).contains(line); }

    QProcess process_;
    QString output_;
    bool ready_ = false;
};

// A bare socket file at the caption's place: listening without ever
// accepting (a hung owner), or closed again (left behind by an ended one).
class BareSocket {
public:
    BareSocket(const QString &caption, bool keepListening) : path_(QFile::encodeName(windowSocketPath(caption)).toStdString()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        unlink(path_.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("bare socket");
        if (!keepListening) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~BareSocket() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool fileExists() const { return access(path_.c_str(), F_OK) == 0; }

private:
    std::string path_;
    int fd_ = -1;
};

// ---- one process -------------------------------------------------------------

TEST(DeskWindowRegistry, OwnWindowsAreServedDirectlyWhileShownUnderTheirCaption) {
    OwnWindow own(kMainCaption);
    EXPECT_EQ(own.publisher->publishedCaption(), kMainCaption);
    EXPECT_TRUE(findWindow(kMainCaption));
    // A message to a window of the same thread runs at once, as SendMessage does.
    EXPECT_EQ(sendWindowMessage(kMainCaption, WM_REFRESHHISTORY, 7, -3), 42);
    EXPECT_EQ(own.received.message, WM_REFRESHHISTORY);
    EXPECT_EQ(own.received.wParam, 7u);
    EXPECT_EQ(own.received.lParam, -3);

    own.window.setWindowTitle(QStringLiteral("XML数据导入"));
    EXPECT_FALSE(findWindow(kMainCaption));
    EXPECT_TRUE(findWindow(QStringLiteral("XML数据导入")));
    own.window.hide();
    EXPECT_FALSE(findWindow(QStringLiteral("XML数据导入")));
    EXPECT_TRUE(own.publisher->publishedCaption().isEmpty());
    EXPECT_FALSE(sendWindowMessage(QStringLiteral("XML数据导入"), WM_REFRESHHISTORY, 0, 0, 500));
}

TEST(DeskWindowRegistry, HandlerFailureAndASecondWindowOfTheSameCaption) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("XML数据导出"));
    new WindowPublisher(&window, [](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        throw std::runtime_error("handler broke");
    });
    window.show();
    EXPECT_FALSE(sendWindowMessage(QStringLiteral("XML数据导出"), WM_REFRESHHISTORY, 0, 0));

    // The first window keeps the caption while it is shown.
    OwnWindow second(QStringLiteral("XML数据导出"));
    EXPECT_TRUE(second.publisher->publishedCaption().isEmpty());
}

TEST(DeskWindowRegistry, FolderIsThisUsersAlone) {
    const QString folder = windowRegistryFolder();
    ASSERT_FALSE(folder.isEmpty());
    struct stat info {};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    // Opened up to others, it is refused rather than used.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(windowRegistryFolder().isEmpty());
    EXPECT_FALSE(findWindow(kMainCaption));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_EQ(windowRegistryFolder(), folder);
}

// ---- across processes ----------------------------------------------------------

TEST(DeskWindowRegistry, SiblingProgramRefreshesTheMainWindowsHistory) {
    OwnWindow main(kMainCaption);
    const PeerResult refresh = runPeer({QStringLiteral("refresh"), kMainCaption});
    EXPECT_EQ(refresh.exitCode, 0);
    EXPECT_EQ(main.received.count, 1);
    EXPECT_EQ(main.received.message, WM_REFRESHHISTORY);

    const PeerResult send = runPeer({QStringLiteral("send"), kMainCaption, QStringLiteral("0x464"),
                                     QStringLiteral("5"), QStringLiteral("-9")});
    EXPECT_EQ(send.exitCode, 0);
    EXPECT_EQ(send.output, QStringLiteral("42"));
    EXPECT_EQ(main.received.message, WM_POLLRESULT);
    EXPECT_EQ(main.received.wParam, 5u);
    EXPECT_EQ(main.received.lParam, -9);

    EXPECT_EQ(runPeer({QStringLiteral("find"), kMainCaption}).exitCode, 0);
    EXPECT_EQ(runPeer({QStringLiteral("find"), QStringLiteral("二代证阅读软件－自动升级程序")}).exitCode, 1);
}

TEST(DeskWindowRegistry, RaiseBringsASiblingsWindowUp) {
    OwnWindow other(QStringLiteral("other window"));
    OwnWindow main(kMainCaption);
    other.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other.window; }, 2000));
    EXPECT_EQ(runPeer({QStringLiteral("raise"), kMainCaption}).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main.window; }, 5000));
    EXPECT_EQ(main.received.count, 0);
}

TEST(DeskWindowRegistry, MessagesAndRaiseToAWindowOfAnotherProcess) {
    const QString caption = QStringLiteral("二代证阅读软件－自动升级程序");
    LivePeer updater({QStringLiteral("own"), caption});
    ASSERT_TRUE(updater.ready());
    EXPECT_TRUE(findWindow(caption));
    EXPECT_EQ(sendWindowMessage(caption, WM_REFRESHHISTORY, 2, 3), static_cast<std::intptr_t>(WM_REFRESHHISTORY + 5));
    EXPECT_TRUE(updater.waitForLine(QStringLiteral("message 1529 2 3")));
    EXPECT_TRUE(bringWindowToFront(caption));

    // Killed, it leaves its socket behind: nobody is found there, and a new
    // window takes the caption over.
    updater.kill();
    EXPECT_FALSE(findWindow(caption));
    EXPECT_FALSE(sendWindowMessage(caption, WM_REFRESHHISTORY, 0, 0, 1000));
    OwnWindow successor(caption);
    EXPECT_EQ(successor.publisher->publishedCaption(), caption);
    EXPECT_EQ(runPeer({QStringLiteral("find"), caption}).exitCode, 0);
}

// A second program of the same user finds the main window's caption taken:
// once the first program ends (or is killed), the window still running
// registers, and the siblings' refresh reaches it.
TEST(DeskWindowRegistry, ASecondWindowOfTheCaptionRegistersWhenTheFirstEnds) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        LivePeer first({QStringLiteral("own"), kMainCaption});
        ASSERT_TRUE(first.ready());
        OwnWindow second(kMainCaption);
        EXPECT_TRUE(second.publisher->publishedCaption().isEmpty());
        EXPECT_EQ(runPeer({QStringLiteral("refresh"), kMainCaption}).exitCode, 0);
        EXPECT_TRUE(first.waitForLine(QStringLiteral("message 1529 0 0")));
        EXPECT_EQ(second.received.count, 0);

        if (killed) {
            first.kill();
        } else {
            first.process().closeWriteChannel();
            ASSERT_TRUE(first.process().waitForFinished(5000));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.publisher->publishedCaption() == kMainCaption; }, 10000));
        EXPECT_EQ(runPeer({QStringLiteral("refresh"), kMainCaption}).exitCode, 0);
        EXPECT_EQ(second.received.count, 1);
        EXPECT_EQ(second.received.message, WM_REFRESHHISTORY);
    }
}

TEST(DeskWindowRegistry, SocketLeftBehindIsNotAWindowAndIsTakenOver) {
    const QString caption = QStringLiteral("XML数据导入");
    BareSocket stale(caption, false);
    ASSERT_TRUE(stale.fileExists());
    EXPECT_FALSE(findWindow(caption));
    EXPECT_FALSE(bringWindowToFront(caption, 1000));
    OwnWindow importer(caption);
    EXPECT_EQ(importer.publisher->publishedCaption(), caption);
    const PeerResult refresh = runPeer({QStringLiteral("refresh"), caption});
    EXPECT_EQ(refresh.exitCode, 0);
    EXPECT_EQ(importer.received.count, 1);
}

TEST(DeskWindowRegistry, SilentOwnerTimesOut) {
    const QString caption = QStringLiteral("hung window");
    BareSocket silent(caption, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendWindowMessage(caption, WM_REFRESHHISTORY, 0, 0, 300));
    EXPECT_FALSE(bringWindowToFront(caption, 300));
    // Bounded by the time limits, far from hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DeskWindowRegistry, ASilentConnectionIsDroppedAfterAboutASecond) {
    OwnWindow main(kMainCaption);
    ASSERT_TRUE(QTest::qWaitFor([&] { return findWindow(kMainCaption); }, 60000));
    const std::string path = QFile::encodeName(windowSocketPath(kMainCaption)).toStdString();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A connection that sends nothing holds its socket for the grace of one
    // second; five leave room for a busy machine, not for a grace of ten.
    const auto start = std::chrono::steady_clock::now();
    const bool dropped = QTest::qWaitFor(
        [&] {
            pollfd p{fd, POLLIN, 0};
            char byte;
            return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        },
        60000);
    ::close(fd);
    EXPECT_TRUE(dropped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(main.received.count, 0);
}

// ---- a flood of silent connections ------------------------------------------------

// Connections to a caption's socket that never send a frame.
class Flood {
public:
    Flood(const QString &caption, int count) {
        const std::string path = QFile::encodeName(windowSocketPath(caption)).toStdString();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                close(fd);
                // The owner's backlog is full: let it accept, then go on.
                QTest::qWait(5);
                continue;
            }
            fds_.push_back(fd);
        }
    }
    ~Flood() {
        for (int fd : fds_) close(fd);
    }
    std::size_t connected() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

struct FloodCase {
    const char *name;
    int headroom;   // descriptors the owner may open beyond what it has
    int connections;
    bool republished; // the owner's socket failed and was published again
};

TEST(DeskWindowRegistry, AFloodOfSilentConnectionsLeavesTheWindowReachable) {
    // The owner runs in a child with a low RLIMIT_NOFILE: with room for more
    // connections than it lets wait, the flood is held off; with less, its
    // accept fails, the socket closes, and it is published again.
    const FloodCase cases[] = {
        {"room beyond the waiting connections", 64, 1100, false},
        {"descriptors run out", 4, 200, true},
    };
    const QString caption = QStringLiteral("二代证阅读软件－自动升级程序");
    for (const FloodCase &c : cases) {
        SCOPED_TRACE(c.name);
        LivePeer owner({QStringLiteral("own"), caption, QString::number(c.headroom)});
        ASSERT_TRUE(owner.ready());
        {
            Flood flood(caption, c.connections);
            EXPECT_GT(flood.connected(), 0u);
            // Reachable while the flood is still connected, at the latest once
            // the silent connections' grace is over.
            EXPECT_TRUE(QTest::qWaitFor([&] { return runPeer({QStringLiteral("refresh"), caption}).exitCode == 0; },
                                        15000));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return runPeer({QStringLiteral("refresh"), caption}).exitCode == 0; }, 10000));
        const QString said = owner.finish();
        EXPECT_EQ(said.contains(QStringLiteral("published again")), c.republished) << said.toStdString();
    }
}

TEST(DeskWindowRegistry, ARemovedSocketIsPublishedAgain) {
    OwnWindow main(kMainCaption);
    const QByteArray path = QFile::encodeName(windowSocketPath(kMainCaption));
    ASSERT_EQ(unlink(path.constData()), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return access(path.constData(), F_OK) == 0; }, 5000));
    EXPECT_EQ(runPeer({QStringLiteral("refresh"), kMainCaption}).exitCode, 0);
    EXPECT_EQ(main.received.count, 1);
}

// ---- another user ----------------------------------------------------------------

TEST(DeskWindowRegistry, SenderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
    OwnWindow main(kMainCaption);
    const PeerResult raw = runPeer({QStringLiteral("raw-send"), windowSocketPath(kMainCaption),
                                    QString::number(kOtherUser)});
    if (raw.exitCode == 77) GTEST_SKIP() << "this system does not let the peer change its user";
    EXPECT_EQ(raw.exitCode, 1);
    EXPECT_EQ(raw.output, QStringLiteral("no reply"));
    EXPECT_EQ(main.received.count, 0);
    // A sender of this user still gets through afterwards.
    EXPECT_EQ(runPeer({QStringLiteral("refresh"), kMainCaption}).exitCode, 0);
    EXPECT_EQ(main.received.count, 1);
}

TEST(DeskWindowRegistry, OwnerOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
    const QString caption = QStringLiteral("XML数据导出");
    LivePeer stranger({QStringLiteral("raw-own"), windowSocketPath(caption), QString::number(kOtherUser)});
    if (!stranger.ready()) {
        stranger.process().waitForFinished(5000);
        if (stranger.exitCode() == 77) GTEST_SKIP() << "this system does not let the peer change its user";
        FAIL() << "the stranger did not start";
    }
    EXPECT_FALSE(findWindow(caption));
    EXPECT_FALSE(sendWindowMessage(caption, WM_REFRESHHISTORY, 0, 0, 1000));
    EXPECT_FALSE(bringWindowToFront(caption, 1000));
    // Nothing was sent to it: it never saw a request.
    EXPECT_FALSE(stranger.output().contains(QStringLiteral("request")));
}

} // namespace
