#include "PreviewKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace porvan {

namespace {

// Once the preview shows: wide enough that its tool bar shows the print
// button rather than the overflow arrow, tall enough for a page. When it
// first becomes active: the focus on the print button (the preview gives
// its page the focus on showing).
class ShowingPreview : public QObject {
public:
    ShowingPreview(QWidget *preview, QToolBar *bar, QToolButton *button)
        : QObject(preview), preview_(preview), bar_(bar), button_(button) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Show && !sized_) {
            sized_ = true;
            QSize size = preview_->size().expandedTo(QSize(bar_->sizeHint().width() + 32, 0));
            if (const QScreen *screen = preview_->screen()) {
                const QRect area = screen->availableGeometry();
                size = size.expandedTo(QSize(0, area.height() * 3 / 4)).boundedTo(area.size());
            }
            if (size != preview_->size()) preview_->resize(size);
        } else if (event->type() == QEvent::WindowActivate && !focused_) {
            focused_ = true;
            QTimer::singleShot(0, button_, [b = button_] {
                if (b) b->setFocus(Qt::OtherFocusReason);
            });
        }
        return false;
    }

private:
    QWidget *preview_;
    QToolBar *bar_;
    QPointer<QToolButton> button_;
    bool sized_ = false, focused_ = false;
};

} // namespace

QAbstractButton *givePrintKeys(QPrintPreviewDialog &preview) {
    // The print action is the one Qt names "Print" in its own context, in
    // whichever language Qt's translation gives it.
    const QString print = QCoreApplication::translate("QPrintPreviewDialog", "Print");
    for (QToolBar *bar : preview.findChildren<QToolBar *>()) {
        for (QAction *action : bar->actions()) {
            if (action->text() != print) continue;
            action->setShortcut(QKeySequence::Print);
            action->setShortcutContext(Qt::WindowShortcut);
            action->setToolTip(
                QStringLiteral("%1 (%2)").arg(print, action->shortcut().toString(QKeySequence::NativeText)));
            auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action));
            if (!button) return nullptr;
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setFocusPolicy(Qt::StrongFocus);
            // The focus shows, as on the program's own buttons.
            button->setStyleSheet(QStringLiteral("QToolButton:focus { border: 1px dotted palette(text); }"));
            preview.installEventFilter(new ShowingPreview(&preview, bar, button));
            return button;
        }
    }
    return nullptr;
}

} // namespace porvan
