// The import program's refresh arriving while a box or dialog of this
// process is open: for every modal box that comes up while an operation
// runs, porvan-window-peer (a real child process) sends WM_USER+505 to the
// window captioned `caption` through the window registry, the box's own
// event loop serves it, and only then is the box answered.
//
//   test::BoxRefresh boxes(caption, [](QWidget *box) { ...press its OK...; });
//   boxes.during([&] { page.deleteAll(); });
//   EXPECT_EQ(boxes.refreshed(), 1);
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QProcess>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace porvan::test {

class BoxRefresh {
public:
    using Answer = std::function<void(QWidget *box)>;
    // imported runs just before each refresh is sent: the import's own rows.
    BoxRefresh(QString caption, Answer answer, std::function<void()> imported = {})
        : caption_(std::move(caption)), answer_(std::move(answer)), imported_(std::move(imported)) {}

    // Runs act with every new box refreshed over, then answered. Boxes still
    // up after a minute in which no box came and no refresh ended are
    // closed, so that no test hangs; a peer starting slowly on a busy
    // machine is still waited for.
    void during(const std::function<void()> &act) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] { look(); });
        poll.start(20);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] {
            while (QWidget *w = QApplication::activeModalWidget()) w->close();
        });
        limit_ = &limit;
        limit.start(kStillLimitMs);
        act();
        limit_ = nullptr;
    }
    // Boxes seen, and refreshes the main window answered while one was up.
    int boxes() const { return boxes_; }
    int refreshed() const { return refreshed_; }

private:
    void look() {
        if (peer_) return; // one refresh at a time
        QPointer<QWidget> box = QApplication::activeModalWidget();
        // A progress dialog comes and goes by itself.
        if (!box || qobject_cast<QProgressDialog *>(box) || box->property(kSeen).toBool()) return;
        box->setProperty(kSeen, true);
        ++boxes_;
        stirred();
        if (imported_) imported_();
        peer_ = std::make_unique<QProcess>();
        QObject::connect(peer_.get(), &QProcess::finished, [this, box](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0) ++refreshed_;
            stirred();
            peer_.release()->deleteLater();
            // Answered after the loop is back in the box's hands.
            if (box) QTimer::singleShot(0, box, [this, box] { if (box) answer_(box); });
        });
        peer_->start(QStringLiteral(PORVAN_WINDOW_PEER), {QStringLiteral("refresh"), caption_});
    }

    void stirred() {
        if (limit_) limit_->start(kStillLimitMs);
    }

    static constexpr int kStillLimitMs = 60000;
    QTimer *limit_ = nullptr;
    QString caption_;
    Answer answer_;
    std::function<void()> imported_;
    static constexpr const char *kSeen = "boxRefreshSeen";
    int boxes_ = 0;
    std::unique_ptr<QProcess> peer_;
    int refreshed_ = 0;
};

} // namespace porvan::test
