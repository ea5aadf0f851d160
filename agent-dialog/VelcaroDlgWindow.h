// The main dialog's window: the controls of its template, the timer, the
// modal boxes and the menu with the about entry. It binds the widgets to
// the dialog's logic, which it reaches through its message map.
#pragma once

#include <map>
#include <memory>

#include <QDialog>
#include <QTimer>

#include "DialogView.h"

class QAction;
class QPlainTextEdit;

class VelcaroDlgWindow : public QDialog, public velcaro::DialogView {
    Q_OBJECT
public:
    explicit VelcaroDlgWindow(QWidget *parent = nullptr);
    ~VelcaroDlgWindow() override;

    // The logic that gets the window's messages; set before the window shows.
    void setMessages(velcaro::DialogMessages *messages);
    // Runs the logic's initialisation, as the window's creation does.
    bool initDialog();

    QWidget *control(int id) const;

    // DialogView
    std::wstring controlText(int id) const override;
    void setControlText(int id, const std::wstring &text) override;
    int checkState(int id) const override;
    void setCheckState(int id, int state) override;
    void showControl(int id, bool visible) override;
    void enableControl(int id, bool enabled) override;
    int comboCount(int id) const override;
    void comboDeleteString(int id, int index) override;
    void comboAppendString(int id, const std::wstring &text) override;
    int comboCurSel(int id) const override;
    void comboSetCurSel(int id, int index) override;
    std::wstring comboString(int id, int index) const override;
    velcaro::LogEdit &logEdit() override;
    void setTitle(const std::wstring &title) override;
    void appendAboutMenuEntry(unsigned command, const std::wstring &text) override;
    void setTimer(int id, int milliseconds) override;
    void killTimer(int id) override;
    void messageBox(const std::wstring &text) override;
    void runAboutBox() override;

    // The menu that the window's context-menu request opens.
    QMenu *windowMenu() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class LogWindow;

    velcaro::DialogMessages *messages_ = nullptr;
    std::map<int, QWidget *> controls_;
    std::unique_ptr<LogWindow> log_;
    QMenu *menu_ = nullptr;
    QTimer timer_;
};
