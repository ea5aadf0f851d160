// How the window's thread waits for work on another thread: it serves its
// events meanwhile (the window registry, the polling thread's sends, the
// clock), shows a busy cursor at once and, once the work has run for a
// moment, a modal progress dialog whose cancel (or close) cancels it. The
// work's end is handed back to this thread by a queued call.
#pragma once

#include <QString>

#include "HistoryWorker.h"

class QWidget;

namespace porvan {

// How long work runs before its progress dialog shows.
inline constexpr int kProgressDelayMs = 500;

// Until the job has ended; false when the event loop was ended from
// outside (the program quits) before it had.
bool serveEventsUntilDone(QWidget *owner, HistoryJob &job, const QString &label, int delayMs = kProgressDelayMs);
// The same without a dialog of its own, for a form that shows the work's
// progress and cancel itself.
bool serveEventsUntilEnded(HistoryJob &job);

} // namespace porvan
