#include "WindowRegistry.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>

#include "DeskLog.h"
#include "WindowFrame.h"
#include "WindowRegistryPosix.h"
#include "uPublic.h"

namespace porvan {
namespace {

using winreg::Reply;
using winreg::ReplyStatus;
using winreg::Request;
using winreg::RequestKind;

// A connection that has not sent its request by then is dropped, so that a
// stalled peer cannot keep sockets open. Senders write their frame as soon
// as they are connected.
constexpr int kRequestTimeoutMs = 1000;
// At most this many connections wait for their frame; a new one drops the
// oldest, so that a flood of silent connections cannot use up the process's
// descriptors (an accept that fails closes the listening socket).
constexpr std::size_t kMaxWaitingConnections = 16;
// How often the owner checks that its socket still listens and is in place.
constexpr int kWatchIntervalMs = 1000;
// How long the owner-to-be tries an existing socket before it counts as
// left behind by a program that ended.
constexpr int kProbeTimeoutMs = 300;

// The windows this process publishes, by caption: a sender in the same
// thread is served directly (it would otherwise wait for itself).
struct LocalWindows {
    QMutex mutex;
    QHash<QString, WindowPublisher *> byCaption;
};
LocalWindows &localWindows() {
    static LocalWindows windows;
    return windows;
}

WindowPublisher *localPublisher(const QString &caption) {
    LocalWindows &windows = localWindows();
    QMutexLocker lock(&windows.mutex);
    WindowPublisher *publisher = windows.byCaption.value(caption);
    return publisher && publisher->thread() == QThread::currentThread() ? publisher : nullptr;
}

std::string utf8(const QString &text) { return text.toUtf8().toStdString(); }

int remaining(const QDeadlineTimer &deadline) { return static_cast<int>(std::max<qint64>(0, deadline.remainingTime())); }

// A connection to the caption's owner whose peer is this user, or nothing.
std::unique_ptr<QLocalSocket> connectToOwner(const QString &caption, const QDeadlineTimer &deadline) {
    const QString path = windowSocketPath(caption);
    if (path.isEmpty() || !QFileInfo::exists(path)) return nullptr;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(remaining(deadline))) return nullptr;
    const auto uid = winreg::peerUid(static_cast<int>(socket->socketDescriptor()));
    if (!uid || *uid != winreg::ownUid()) {
        deskLog().warn("window registry: the owner of \"{}\" runs as another user; not used", utf8(caption));
        socket->abort();
        return nullptr;
    }
    return socket;
}

std::optional<Reply> exchange(const QString &caption, const Request &request, int timeoutMs) {
    if (WindowPublisher *local = localPublisher(caption)) return local->serve(request);
    const QDeadlineTimer deadline(std::max(0, timeoutMs));
    std::unique_ptr<QLocalSocket> socket = connectToOwner(caption, deadline);
    if (!socket) return std::nullopt;
    const auto frame = winreg::encodeRequest(request);
    socket->write(reinterpret_cast<const char *>(frame.data()), static_cast<qint64>(frame.size()));
    socket->flush();
    QByteArray answer;
    while (answer.size() < static_cast<qsizetype>(winreg::kReplySize)) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(remaining(deadline))) break;
        answer += socket->read(static_cast<qint64>(winreg::kReplySize) - answer.size());
    }
    socket->abort();
    const auto reply = winreg::decodeReply(
        std::span(reinterpret_cast<const std::uint8_t *>(answer.constData()), static_cast<std::size_t>(answer.size())));
    if (!reply || reply->kind != request.kind) {
        deskLog().warn("window registry: no answer from \"{}\" within {} ms", utf8(caption), timeoutMs);
        return std::nullopt;
    }
    return reply;
}

} // namespace

// ---- folder and names ----------------------------------------------------------

QString windowRegistryFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    const QString folder = QDir(runtime).filePath(QStringLiteral("porvan-windows"));
    std::string error;
    if (!winreg::ensurePrivateFolder(QFile::encodeName(folder).toStdString(), error)) {
        deskLog().error("window registry: folder {} refused: {}", utf8(folder), error);
        return {};
    }
    return folder;
}

QString windowSocketPath(const QString &caption) {
    const QString folder = windowRegistryFolder();
    if (folder.isEmpty()) return {};
    // A hash keeps any caption (blanks, slashes, Chinese) a short file name.
    const QByteArray digest = QCryptographicHash::hash(caption.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString path = QDir(folder).filePath(QString::fromLatin1(digest));
    if (static_cast<std::size_t>(QFile::encodeName(path).size()) > winreg::maxSocketPath()) {
        deskLog().error("window registry: socket path {} is too long", utf8(path));
        return {};
    }
    return path;
}

// ---- the owner's side ------------------------------------------------------------

WindowPublisher::WindowPublisher(QWidget *window, WindowMessageHandler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
    window_->installEventFilter(this);
    auto *watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &WindowPublisher::watchSocket);
    watch->start(kWatchIntervalMs);
    refresh();
}

WindowPublisher::~WindowPublisher() { withdraw(); }

bool WindowPublisher::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowTitleChange: refresh(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowPublisher::refresh() {
    const QString wanted = window_->isVisible() ? window_->windowTitle() : QString();
    if (wanted == caption_ && (server_ || wanted.isEmpty())) return;
    lost_.clear();
    withdraw();
    if (!wanted.isEmpty()) publish(wanted);
}

void WindowPublisher::publish(const QString &caption) {
    const QString path = windowSocketPath(caption);
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.abort();
            // Tried again at each check, so that this window registers once
            // the other has ended (a second program of this user, say).
            if (lost_ != caption)
                deskLog().warn("window registry: \"{}\" is already shown by another window; "
                               "published once that one ends",
                               utf8(caption));
            lost_ = caption;
            return;
        }
        // Left behind by a program that ended without closing it.
        QLocalServer::removeServer(path);
    }
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        deskLog().error("window registry: cannot listen for \"{}\": {}", utf8(caption), utf8(server->errorString()));
        delete server;
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &WindowPublisher::acceptConnections);
    server_ = server;
    caption_ = caption;
    socketPath_ = QFile::encodeName(path).toStdString();
    socketId_ = winreg::fileId(socketPath_);
    LocalWindows &windows = localWindows();
    QMutexLocker lock(&windows.mutex);
    windows.byCaption.insert(caption_, this);
}

void WindowPublisher::withdraw() {
    if (!caption_.isEmpty()) {
        LocalWindows &windows = localWindows();
        QMutexLocker lock(&windows.mutex);
        if (windows.byCaption.value(caption_) == this) windows.byCaption.remove(caption_);
    }
    if (server_) {
        server_->close(); // removes the socket file
        // Later: a handler that hides the window runs inside one of the
        // server's connections.
        server_->deleteLater();
        server_ = nullptr;
    }
    caption_.clear();
    socketPath_.clear();
}

void WindowPublisher::acceptConnections() {
    while (QLocalSocket *socket = server_ ? server_->nextPendingConnection() : nullptr) {
        const auto uid = winreg::peerUid(static_cast<int>(socket->socketDescriptor()));
        if (!uid || *uid != winreg::ownUid()) {
            deskLog().warn("window registry: refused a sender of user {} at \"{}\"",
                           uid ? std::to_string(*uid) : std::string("?"), utf8(caption_));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto pending = std::make_shared<PendingRequest>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] { readRequest(socket, *pending); });
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket, pending] {
            if (!pending->taken) socket->abort();
        });
        waiting_.push_back({socket, pending});
        dropOldestWaiting();
    }
}

void WindowPublisher::dropOldestWaiting() {
    std::erase_if(waiting_, [](const Waiting &w) { return !w.socket || w.pending->taken; });
    while (waiting_.size() > kMaxWaitingConnections) {
        if (QLocalSocket *oldest = waiting_.front().socket) {
            oldest->abort();
            oldest->deleteLater();
        }
        waiting_.pop_front();
    }
}

void WindowPublisher::watchSocket() {
    if (server_ && server_->isListening() && winreg::sameFile(socketPath_, socketId_)) return;
    const QString wanted = window_->isVisible() ? window_->windowTitle() : QString();
    if (server_) {
        // The listening socket closes itself when an accept fails (out of
        // descriptors, say): the connections still waiting for their frame
        // go first, which gives the descriptors back.
        for (Waiting &w : waiting_)
            if (w.socket && !w.pending->taken) w.socket->abort();
        waiting_.clear();
        deskLog().error("window registry: the socket of \"{}\" stopped listening or was removed ({}); "
                        "publishing it again",
                        utf8(caption_), utf8(server_->errorString()));
        lost_ = caption_;
        withdraw();
    }
    if (lost_.isEmpty()) return;
    if (lost_ != wanted) { // hidden or renamed meanwhile
        lost_.clear();
        refresh();
        return;
    }
    publish(wanted);
    if (!server_) return; // tried again at the next check
    deskLog().info("window registry: \"{}\" published again", utf8(caption_));
    lost_.clear();
}

void WindowPublisher::readRequest(QLocalSocket *socket, PendingRequest &pending) {
    if (pending.taken) return;
    pending.bytes += socket->read(static_cast<qint64>(winreg::kRequestSize) + 1 - pending.bytes.size());
    if (pending.bytes.size() < static_cast<qsizetype>(winreg::kRequestSize)) return;
    // One request a connection, of exactly the frame's size.
    pending.taken = true;
    const auto request = winreg::decodeRequest(std::span(reinterpret_cast<const std::uint8_t *>(pending.bytes.constData()),
                                                         static_cast<std::size_t>(pending.bytes.size())));
    if (!request) {
        deskLog().warn("window registry: malformed request at \"{}\"", utf8(caption_));
        socket->abort();
        return;
    }
    // The handler may open a modal box; the sender may give up meanwhile.
    QPointer<QLocalSocket> alive(socket);
    const Reply reply = serve(*request);
    if (!alive || alive->state() != QLocalSocket::ConnectedState) return;
    const auto frame = winreg::encodeReply(reply);
    alive->write(reinterpret_cast<const char *>(frame.data()), static_cast<qint64>(frame.size()));
    alive->disconnectFromServer();
}

Reply WindowPublisher::serve(const Request &request) {
    Reply reply;
    reply.kind = request.kind;
    if (request.kind == RequestKind::Raise) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return reply;
    }
    try {
        reply.result = handler_ ? static_cast<std::int64_t>(handler_(request.message,
                                                                     static_cast<std::uintptr_t>(request.wParam),
                                                                     static_cast<std::intptr_t>(request.lParam)))
                                : 0;
    } catch (const std::exception &e) {
        deskLog().error("window registry: message {} to \"{}\" failed: {}", request.message, utf8(caption_), e.what());
        reply.status = ReplyStatus::HandlerFailed;
    } catch (...) {
        deskLog().error("window registry: message {} to \"{}\" failed", request.message, utf8(caption_));
        reply.status = ReplyStatus::HandlerFailed;
    }
    return reply;
}

// ---- the senders' side -------------------------------------------------------------

bool findWindow(const QString &caption) {
    if (localPublisher(caption)) return true;
    std::unique_ptr<QLocalSocket> socket = connectToOwner(caption, QDeadlineTimer(kProbeTimeoutMs));
    if (!socket) return false;
    socket->abort();
    return true;
}

bool bringWindowToFront(const QString &caption, int timeoutMs) {
    Request request;
    request.kind = RequestKind::Raise;
    const auto reply = exchange(caption, request, timeoutMs);
    return reply && reply->status == ReplyStatus::Done;
}

std::optional<std::intptr_t> sendWindowMessage(const QString &caption, unsigned message, std::uintptr_t wParam,
                                               std::intptr_t lParam, int timeoutMs) {
    Request request;
    request.kind = RequestKind::Send;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    const auto reply = exchange(caption, request, timeoutMs);
    if (!reply || reply->status != ReplyStatus::Done) return std::nullopt;
    return static_cast<std::intptr_t>(reply->result);
}

bool sendRefreshHistory(const QString &mainWindowCaption, int timeoutMs) {
    return sendWindowMessage(mainWindowCaption, WM_REFRESHHISTORY, 0, 0, timeoutMs).has_value();
}

} // namespace porvan
