// The main dialog's logic: settings, data exchange, the option rows, the
// commands and the log window, driven through its window (DialogView) so
// that it runs without a window toolkit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "DialogView.h"
#include "TXVAgengHandler.h"
#include "ZNTClient.h"

// The port list, bound to control 1012.
class CComboBoxControl {
public:
    void bind(velcaro::DialogView *view, int id) { view_ = view, id_ = id; }
    int GetCount() const { return view_->comboCount(id_); }
    void DeleteString(int index) { view_->comboDeleteString(id_, index); }
    // Insertion at position -1: at the end, whatever the list's sorted style.
    void InsertAtEnd(const std::wstring &text) { view_->comboAppendString(id_, text); }
    int GetCurSel() const { return view_->comboCurSel(id_); }
    void SetCurSel(int index) { view_->comboSetCurSel(id_, index); }
    std::wstring GetLBText(int index) const { return view_->comboString(id_, index); }

private:
    velcaro::DialogView *view_ = nullptr;
    int id_ = 0;
};

class CVelcaroDlg : public velcaro::DialogMessages {
public:
    static constexpr const char *LOG_FILE = "logs/Velcaro.log";
    static constexpr const char *CONFIG_FILE = "Config.ini";
    static constexpr int TIMER_ID = 1;
    static constexpr int TIMER_PERIOD_MS = 500;
    static constexpr std::size_t MAX_LOG_LINES = 1000;

    explicit CVelcaroDlg(velcaro::DialogView &view);
    ~CVelcaroDlg() override;
    CVelcaroDlg(const CVelcaroDlg &) = delete;
    CVelcaroDlg &operator=(const CVelcaroDlg &) = delete;

    // Message map.
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnTimer(int id) override;
    void OnSysCommand(unsigned command) override;

    void OnBnClickedStartStop();
    void OnBnClickedUpdateKey();
    void OnBnClickedRefreshDevices();
    void OnBnClickedUpdateSamId();
    void OnBnClickedGenerateSamId();
    void OnBnClickedNextSamId();

    // Saving (true: controls into members) or showing (false) the members.
    void UpdateData(bool saveAndValidate);
    void DoDataExchange(bool saveAndValidate);

    void setupDialogLogging();
    // One time-stamped line into the log window.
    void appendLog(const std::wstring &text);
    void appendLog(const std::string &text);

    // Where the settings file lies: in the current working directory.
    static std::filesystem::path configFilePath();

    std::string hostSetting;
    std::string portSetting;
    int lickeyOption = 0;
    int samidOption = 0;
    std::shared_ptr<ZNTClient> agentClient;
    std::wstring deviceIdText;
    std::wstring runStateText;
    std::wstring keyText;
    std::shared_ptr<CTXVAgengHandler> agentHandler;
    velcaro::LogEdit *logEdit = nullptr;
    int updateKeyCheck = 0;
    CComboBoxControl portCombo;
    std::wstring portText;
    std::wstring samIdText;

    // Called on the new client before the first port list; tests point its
    // platform places (sysfs and device roots, key file) at fixtures.
    std::function<void(ZNTClient &)> clientSetUp;

    // Whether the dialog shows the started state (button "停止服务").
    bool started() const { return started_; }

    // A port setting the lookup would take as a number outside 1-65535: the
    // agent is not started with it, and the log window says why.
    bool portSettingRefused() const;
    std::wstring portSettingError() const;

private:
    void readSettings();
    void showOptionRows();
    bool samIdRowShown() const { return lickeyOption != 0 || samidOption != 0; }
    bool portChosen();
    void setEditingEnabled(bool enabled);
    void waitForAgent();
    bool openReader(const std::string &port);
    bool writeReader(const std::string &port, const std::function<bool()> &write);

    velcaro::DialogView &view_;
    bool started_ = false;
};
