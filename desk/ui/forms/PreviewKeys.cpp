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
// Puts the focus on the print button when the preview first becomes active.
class FirstActivation : public QObject {
public:
    FirstActivation(QObject *preview, QWidget *button) : QObject(preview), button_(button) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::WindowActivate && button_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, button_, [b = button_] {
                if (b) b->setFocus(Qt::OtherFocusReason);
            });
        }
        return false;
    }

private:
    QPointer<QWidget> button_;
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
            action->setToolTip(QStringLiteral("%1 (%2)").arg(print, action->shortcut().toString(QKeySequence::NativeText)));
            auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action));
            if (!button) return nullptr;
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setFocusPolicy(Qt::StrongFocus);
            // Wide enough that the tool bar shows the button, not its
            // overflow arrow; tall enough for a page.
            QSize size = preview.size().expandedTo(QSize(bar->sizeHint().width() + 32, 0));
            if (const QScreen *screen = preview.screen()) {
                const QRect area = screen->availableGeometry();
                size = size.expandedTo(QSize(0, area.height() * 3 / 4)).boundedTo(area.size());
            }
            preview.resize(size);
            // Once the preview is up: it gives its page the focus on showing.
            auto *first = new FirstActivation(&preview, button);
            preview.installEventFilter(first);
            return button;
        }
    }
    return nullptr;
}

} // namespace porvan
