#include "JobWait.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

namespace porvan {

bool serveEventsUntilEnded(HistoryJob &job) {
    if (job.done()) return true;
    QEventLoop loop;
    // The worker's thread hands the end over as a queued call; the loop may
    // be gone by then (the program quit), which the pointer tells.
    auto waiting = std::make_shared<QPointer<QEventLoop>>(&loop);
    job.whenDone([waiting] {
        QMetaObject::invokeMethod(
            qApp, [waiting] {
                if (*waiting) (*waiting)->quit();
            },
            Qt::QueuedConnection);
    });
    if (!job.done()) loop.exec();
    *waiting = nullptr;
    return job.done();
}

bool serveEventsUntilDone(QWidget *owner, HistoryJob &job, const QString &label, int delayMs) {
    if (job.done()) return true;
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, 0, owner);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(delayMs);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0); // the dialog shows itself once delayMs have passed
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&job] { job.cancel(); });
    QTimer progress;
    progress.setInterval(20);
    QObject::connect(&progress, &QTimer::timeout, &dialog, [&] {
        if (dialog.wasCanceled()) job.cancel(); // cancel() itself says nothing
        const auto [done, total] = job.progress();
        if (total == 0) return;
        const int max = static_cast<int>(std::min<std::size_t>(total, 1000000));
        const int value = static_cast<int>(static_cast<double>(std::min(done, total)) / total * max);
        if (dialog.maximum() != max) dialog.setMaximum(max);
        if (dialog.value() != value) dialog.setValue(value);
    });
    progress.start();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const bool ended = serveEventsUntilEnded(job);
    QApplication::restoreOverrideCursor();
    return ended;
}

} // namespace porvan
