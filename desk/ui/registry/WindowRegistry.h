// The window registry: the desk program and its sibling programs find each
// other's windows by caption, bring them to the top and send them window
// messages, as FindWindow and SendMessage do. Each shown window listens on
// a local socket of its own, named after its caption, in a folder only this
// user can enter; both ends check that the other runs as the same user.
//
//   owner:  new WindowPublisher(mainForm, [](unsigned m, auto w, auto l) { ... });
//   others: sendWindowMessage("第二代居民身份证阅读软件", WM_REFRESHHISTORY, 0, 0);
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "WindowRegistryPosix.h"

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace porvan {

namespace winreg {
struct Request;
struct Reply;
} // namespace winreg

// Runs a message sent to the window; its value goes back to the sender.
using WindowMessageHandler = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

// How long a sender waits for the owner's answer by default.
inline constexpr int kWindowReplyTimeoutMs = 5000;

// Publishes a top-level window under its caption while it is shown, and
// follows its caption when that changes. Requests are served on the
// window's thread: a raise shows the window, raises and activates it; a
// message runs the handler. The publisher is a child of the window.
class WindowPublisher : public QObject {
    Q_OBJECT
public:
    WindowPublisher(QWidget *window, WindowMessageHandler handler);
    ~WindowPublisher() override;

    // The caption the window can be found by now; empty while not published
    // (hidden, no caption, or another live window holds the caption: then
    // it is tried again every second, and published once that one ends).
    QString publishedCaption() const { return caption_; }

    // Serves one request in this thread (local senders come here directly).
    winreg::Reply serve(const winreg::Request &request);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void publish(const QString &caption);
    void withdraw();
    void acceptConnections();
    struct PendingRequest {
        QByteArray bytes;
        bool taken = false;
    };
    void readRequest(QLocalSocket *socket, PendingRequest &pending);
    void dropOldestWaiting();
    // Publishes the caption again when its socket stopped listening (an
    // accept that failed) or its file is gone or replaced.
    void watchSocket();

    QWidget *window_;
    WindowMessageHandler handler_;
    QString caption_;
    QLocalServer *server_ = nullptr;
    std::string socketPath_;
    winreg::FileId socketId_;
    // The caption whose socket was lost, or that another window held, until
    // published.
    QString lost_;
    // Connections that have not sent their request yet, oldest first.
    struct Waiting {
        QPointer<QLocalSocket> socket;
        std::shared_ptr<PendingRequest> pending;
    };
    std::deque<Waiting> waiting_;
};

// Whether a window with exactly this caption is shown by this user.
bool findWindow(const QString &caption);
// Shows the window and brings it to the top; false when there is none or it
// did not answer in time.
bool bringWindowToFront(const QString &caption, int timeoutMs = kWindowReplyTimeoutMs);
// Sends a message and waits for the handler's value; nothing when there is
// no such window, it did not answer in time, or its handler failed.
std::optional<std::intptr_t> sendWindowMessage(const QString &caption, unsigned message, std::uintptr_t wParam,
                                               std::intptr_t lParam, int timeoutMs = kWindowReplyTimeoutMs);
// What a sibling program does after an import: the main window refreshes
// its history (WM_USER+505). True when the window answered.
bool sendRefreshHistory(const QString &mainWindowCaption, int timeoutMs = kWindowReplyTimeoutMs);

// The registry's folder (made 0700 on first use), and the socket of a
// caption in it; empty when the folder is missing and cannot be made, or is
// not this user's alone.
QString windowRegistryFolder();
QString windowSocketPath(const QString &caption);

} // namespace porvan
