// The desk program's settings: five keys in section "Sys" of "Quenda.ini"
// in the program folder. One object lives with the main form; each
// successful port scan makes a short-lived one to write the port.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace porvan {

inline constexpr const char *kSettingsFileName = "Quenda.ini";
inline constexpr const char *kSettingsSection = "Sys";

class IniStruct {
public:
    // Opens the settings file in the program folder; writes the given
    // first-run values only when the file has no "Sys" section yet (missing,
    // empty, or no regular file). A link there that is refused (see
    // IniWriteKeys) is neither read nor written: IniStructLoad then gives
    // these first-run values.
    void IniStructInit(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime);
    // Reads CycRead, RemainMsg, SaveReadInfo and e_CycTime (defaults for
    // missing keys: true, true, true, "0"). Once loaded, a file that is there
    // but cannot be read (a folder at its name, no read permission) leaves
    // the settings in force as they are.
    void IniStructLoad();
    // Writes the four settings; the fields stay as they are (callers reload).
    // False when the file could not be written (logged).
    // cancel, when set, ends a wait for another program's lock on the file.
    bool IniStructSave(bool saveReadInfo, bool remainMsg, bool cycRead, const std::string &cycTime,
                       const std::atomic<bool> *cancel = nullptr);
    // Writes PortNum to the settings file in the program folder.
    bool IniStructSavePort(int port);
    // Reads PortNum (default 1).
    void IniStructLoadPort();

    std::filesystem::path path;
    bool CycRead = false;
    bool RemainMsg = false;
    bool SaveReadInfo = false;
    std::string e_CycTime;
    int PortNum = 0;

private:
    struct FirstRun {
        bool saveReadInfo, remainMsg, cycRead;
        std::string cycTime;
    };
    std::optional<FirstRun> firstRun_;
    bool loaded_ = false;
};

} // namespace porvan
