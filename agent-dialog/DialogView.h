// What the main dialog's logic asks of its window: the controls by id, the
// port list, the log window, the timer and the modal boxes. The Qt window
// implements it; tests drive the logic through a window of their own.
#pragma once

#include <string>

namespace velcaro {

// The multi-line edit control that serves as the log window. Lines are
// counted as an edit control counts them: the empty line after the last
// line break is one of them, so an empty window has one line.
class LogEdit {
public:
    virtual ~LogEdit() = default;
    virtual int lineCount() const = 0;
    // Selects from the start through the first line break, scrolls the caret
    // into view and replaces the selection with the empty text.
    virtual void deleteFirstLine() = 0;
    // Puts the caret at the end, scrolls it into view, takes the keyboard
    // focus and inserts the text there, without an undo record.
    virtual void appendAtEnd(const std::wstring &text) = 0;
    virtual void scrollLines(int lines) = 0;
};

class DialogView {
public:
    virtual ~DialogView() = default;

    // Text of an edit, caption of a button.
    virtual std::wstring controlText(int id) const = 0;
    virtual void setControlText(int id, const std::wstring &text) = 0;
    // Check state of a check box: 0 or 1.
    virtual int checkState(int id) const = 0;
    virtual void setCheckState(int id, int state) = 0;
    virtual void showControl(int id, bool visible) = 0;
    virtual void enableControl(int id, bool enabled) = 0;

    // Combo box: entries, selection (-1 for none).
    virtual int comboCount(int id) const = 0;
    virtual void comboDeleteString(int id, int index) = 0;
    virtual void comboAppendString(int id, const std::wstring &text) = 0;
    virtual int comboCurSel(int id) const = 0;
    virtual void comboSetCurSel(int id, int index) = 0;
    virtual std::wstring comboString(int id, int index) const = 0;

    virtual LogEdit &logEdit() = 0;

    virtual void setTitle(const std::wstring &title) = 0;
    // The about entry of the window's menu, after a separator.
    virtual void appendAboutMenuEntry(unsigned command, const std::wstring &text) = 0;

    virtual void setTimer(int id, int milliseconds) = 0;
    virtual void killTimer(int id) = 0;

    // Modal boxes: a message with an OK button, and the about box.
    virtual void messageBox(const std::wstring &text) = 0;
    virtual void runAboutBox() = 0;
};

// What the window passes to the dialog's logic: its message map.
class DialogMessages {
public:
    virtual ~DialogMessages() = default;
    virtual bool OnInitDialog() = 0;
    // A click on a push button (not the default button, which ends the dialog).
    virtual void OnCommand(int id) = 0;
    virtual void OnTimer(int id) = 0;
    // A command of the window's menu.
    virtual void OnSysCommand(unsigned command) = 0;
};

} // namespace velcaro
