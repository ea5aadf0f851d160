/*
 * Builds the main dialog's widgets from the dialog template and serves them to the dialog logic
 * through the DialogView calls, which find each control by its id in a map filled once in the
 * constructor. User actions go the other way: clicks on push buttons other than IDOK, timer ticks
 * and the about menu entry are forwarded to the DialogMessages object given to setMessages, and
 * are dropped while none is set. The log control is wrapped in the nested LogWindow so the logic
 * can trim, append and scroll it. Lookups of an unknown id, or of a control of another kind,
 * return empty or zero values, and the setters then do nothing.
 */
#include "VelcaroDlgWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "AboutDlg.h"
#include "AppIcon.h"
#include "DialogLayout.h"

using namespace velcaro;

namespace {

QString toQString(const std::wstring &text) { return QString::fromStdWString(text); }

} // namespace

// Adapts the log's QPlainTextEdit to LogEdit: a line is a text block, so lineCount is the block
// count, which is at least 1 even for an empty edit.
class VelcaroDlgWindow::LogWindow : public LogEdit {
public:
    explicit LogWindow(QPlainTextEdit *edit) : edit_(edit) {}

    int lineCount() const override { return edit_->document()->blockCount(); }

    void deleteFirstLine() override {
        QTextCursor cursor(edit_->document());
        cursor.movePosition(QTextCursor::Start);
        // Selecting from the start up to the start of the next block takes the first line with its
        // line break, so "a\nb" becomes "b"; with a single block there is no next block and the
        // text is left as it is.
        if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor)) return;
        // The edit's own cursor is set to the selection and scrolled into view before the removal,
        // and set again afterwards so it stays where the line was.
        edit_->setTextCursor(cursor);
        edit_->ensureCursorVisible();
        cursor.removeSelectedText();
        edit_->setTextCursor(cursor);
    }

    void appendAtEnd(const std::wstring &text) override {
        // The insertion goes at the end wherever the user left the caret, and the text goes in as
        // given, so any line break must be part of `text`.
        QTextCursor cursor = edit_->textCursor();
        cursor.movePosition(QTextCursor::End);
        edit_->setTextCursor(cursor);
        edit_->ensureCursorVisible();
        edit_->setFocus(Qt::OtherFocusReason);
        cursor.insertText(toQString(text));
        edit_->setTextCursor(cursor);
    }

    void scrollLines(int lines) override {
        QScrollBar *bar = edit_->verticalScrollBar();
        // QScrollBar clamps the new value to its range, so scrolling past either end stops at that
        // end.
        bar->setValue(bar->value() + lines);
    }

private:
    QPlainTextEdit *edit_;
};

VelcaroDlgWindow::VelcaroDlgWindow(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_VELCARO_DIALOG"));
    setWindowTitle(QString::fromUtf8(MAIN_DIALOG.caption));
    // Title bar with system menu, minimize and close buttons; no maximize button is requested.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(dialogFont());
    const QSize base = dialogBaseUnits(font());
    // The template's sizes are in dialog units; they are mapped to pixels with the base units of
    // the dialog font, and the window keeps that fixed size.
    setFixedSize(mapDialogRect(QRect(0, 0, MAIN_DIALOG.width, MAIN_DIALOG.height), base).size());

    QWidget *previous = nullptr;
    // Controls are created in template order, which also builds the tab chain: each widget that
    // can take focus follows the previous focusable one.
    for (const auto &control : MAIN_DIALOG_CONTROLS) {
        QWidget *widget = createControl(control, this, base);
        // Controls with the id IDC_STATIC are created but not entered in the map, so control()
        // cannot reach them.
        if (control.id != IDC_STATIC) controls_[control.id] = widget;
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previous) setTabOrder(previous, widget);
            previous = widget;
        }
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            const int id = control.id;
            // IDOK closes the dialog through accept() without reaching the logic; every other
            // button sends its id to OnCommand.
            if (id == IDOK)
                connect(button, &QPushButton::clicked, this, &QDialog::accept);
            else
                connect(button, &QPushButton::clicked, this, [this, id] {
                    if (messages_) messages_->OnCommand(id);
                });
        }
    }
    // The log wrapper is made only after every control exists, around the IDC_EDIT_LOG widget.
    log_ = std::make_unique<LogWindow>(static_cast<QPlainTextEdit *>(control(IDC_EDIT_LOG)));
    static_cast<QLineEdit *>(control(IDC_EDIT_KEY))->setEchoMode(QLineEdit::Password);

    // The menu starts empty, so the context-menu request falls back to the default until an about
    // entry is appended.
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("windowMenu"));
    // One timer serves the dialog: each timeout reports id 1, whatever id setTimer was given.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (messages_) messages_->OnTimer(1);
    });
}

VelcaroDlgWindow::~VelcaroDlgWindow() = default;

void VelcaroDlgWindow::setMessages(DialogMessages *messages) { messages_ = messages; }

bool VelcaroDlgWindow::initDialog() {
    setWindowIcon(velcaroIcon());
    // The icon is set before the logic's initialisation runs; with no logic set the call just
    // returns true.
    return messages_ ? messages_->OnInitDialog() : true;
}

QWidget *VelcaroDlgWindow::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

std::wstring VelcaroDlgWindow::controlText(int id) const {
    QWidget *widget = control(id);
    // Check boxes and push buttons both answer as QAbstractButton, a combo gives its current text,
    // and an unknown id gives an empty string.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) return edit->text().toStdWString();
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) return button->text().toStdWString();
    if (auto *combo = qobject_cast<QComboBox *>(widget)) return combo->currentText().toStdWString();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) return edit->toPlainText().toStdWString();
    return {};
}

void VelcaroDlgWindow::setControlText(int id, const std::wstring &text) {
    // Only line edits and buttons take a text here; for any other control, including combos and
    // the log, the call does nothing.
    QWidget *widget = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // Like an edit control, the view shows the start of a new text.
        edit->setText(toQString(text));
        edit->setCursorPosition(0);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(toQString(text));
    }
}

int VelcaroDlgWindow::checkState(int id) const {
    auto *box = qobject_cast<QCheckBox *>(control(id));
    // A missing id or a widget that is not a check box reads as 0.
    return box && box->isChecked() ? 1 : 0;
}

void VelcaroDlgWindow::setCheckState(int id, int state) {
    // Any non-zero state checks the box.
    if (auto *box = qobject_cast<QCheckBox *>(control(id))) box->setChecked(state != 0);
}

void VelcaroDlgWindow::showControl(int id, bool visible) {
    if (QWidget *widget = control(id)) widget->setVisible(visible);
}

void VelcaroDlgWindow::enableControl(int id, bool enabled) {
    if (QWidget *widget = control(id)) widget->setEnabled(enabled);
}

int VelcaroDlgWindow::comboCount(int id) const {
    auto *combo = qobject_cast<QComboBox *>(control(id));
    return combo ? combo->count() : 0;
}

void VelcaroDlgWindow::comboDeleteString(int id, int index) {
    if (auto *combo = qobject_cast<QComboBox *>(control(id))) combo->removeItem(index);
}

void VelcaroDlgWindow::comboAppendString(int id, const std::wstring &text) {
    auto *combo = qobject_cast<QComboBox *>(control(id));
    if (!combo) return;
    // Insertion at the end leaves the selection as it is, as the platform's does.
    const QSignalBlocker quiet(combo);
    // Example: on an empty combo the index is -1 and addItem would make the new item current;
    // restoring -1 keeps the list without a selection, and the blocker keeps these index changes
    // from emitting signals.
    const int selected = combo->currentIndex();
    combo->addItem(toQString(text));
    combo->setCurrentIndex(selected);
}

int VelcaroDlgWindow::comboCurSel(int id) const {
    auto *combo = qobject_cast<QComboBox *>(control(id));
    // -1, the combo's value for no selection, also stands for a missing control.
    return combo ? combo->currentIndex() : -1;
}

void VelcaroDlgWindow::comboSetCurSel(int id, int index) {
    if (auto *combo = qobject_cast<QComboBox *>(control(id))) combo->setCurrentIndex(index);
}

std::wstring VelcaroDlgWindow::comboString(int id, int index) const {
    auto *combo = qobject_cast<QComboBox *>(control(id));
    // An index outside 0 .. count-1 gives an empty string.
    return combo && index >= 0 && index < combo->count() ? combo->itemText(index).toStdWString() : std::wstring();
}

LogEdit &VelcaroDlgWindow::logEdit() { return *log_; }

void VelcaroDlgWindow::setTitle(const std::wstring &title) { setWindowTitle(toQString(title)); }

void VelcaroDlgWindow::appendAboutMenuEntry(unsigned command, const std::wstring &text) {
    // Each appended entry is preceded by a separator, and its action sends `command` to
    // OnSysCommand.
    menu_->addSeparator();
    QAction *action = menu_->addAction(toQString(text));
    action->setObjectName(QStringLiteral("aboutAction"));
    connect(action, &QAction::triggered, this, [this, command] {
        if (messages_) messages_->OnSysCommand(command);
    });
}

QMenu *VelcaroDlgWindow::windowMenu() const { return menu_; }

void VelcaroDlgWindow::contextMenuEvent(QContextMenuEvent *event) {
    // With no entries the default handling runs; otherwise the menu opens at the pointer's screen
    // position and the event is accepted so it goes no further.
    if (menu_->actions().isEmpty()) return QDialog::contextMenuEvent(event);
    menu_->popup(event->globalPos());
    event->accept();
}

// The id is ignored; starting an already running QTimer restarts it with the new period.
void VelcaroDlgWindow::setTimer(int, int milliseconds) { timer_.start(milliseconds); }

void VelcaroDlgWindow::killTimer(int) { timer_.stop(); }

void VelcaroDlgWindow::messageBox(const std::wstring &text) {
    // A modal warning box with only an Ok button, captioned with the current window title; exec
    // returns when it is closed.
    QMessageBox box(QMessageBox::Warning, windowTitle(), toQString(text), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

void VelcaroDlgWindow::runAboutBox() {
    // The about box runs modally with this window as its parent.
    CAboutDlg about(this);
    about.exec();
}
