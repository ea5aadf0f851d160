#include "InOutIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "DeskLog.h"

namespace porvan {

namespace {

// Creates the file 0600 or narrows an existing one to 0600 before any secret
// goes in (the ini writer keeps the mode it finds). A symbolic link is
// refused: the password must not land wherever it points.
bool makePrivate(const std::filesystem::path &ini) {
    int fd = ::open(ini.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        deskLog().error("{} cannot be opened for the sibling programs", ini.string());
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) deskLog().error("{} cannot be made private", ini.string());
    return ok;
}

template <std::size_t N>
bool writeKeys(const std::filesystem::path &ini, const std::pair<const char *, const std::string *> (&keys)[N]) {
    if (!makePrivate(ini)) return false;
    for (auto &[key, value] : keys) {
        if (!IniWriteText(kInOutSection, key, *value, ini)) {
            deskLog().error("{} not written ({})", ini.string(), key);
            return false;
        }
    }
    return true;
}

} // namespace

bool writeImportKeys(const ImportKeys &keys, const std::filesystem::path &ini) {
    const std::pair<const char *, const std::string *> order[] = {
        {"XmlName", &keys.xmlName}, {"DbName", &keys.dbName},        {"DbPass", &keys.dbPass},
        {"TableName", &keys.tableName}, {"MainWnd", &keys.mainWindow},
    };
    return writeKeys(ini, order);
}

bool writeBackupKeys(const BackupKeys &keys, const std::filesystem::path &ini) {
    const std::pair<const char *, const std::string *> order[] = {
        {"StrSql", &keys.strSql}, {"XmlName", &keys.xmlName}, {"DbName", &keys.dbName}, {"DbPass", &keys.dbPass},
    };
    return writeKeys(ini, order);
}

std::string backupXmlName(std::string chosen) {
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    bool xml = chosen.size() >= 3 && lower(chosen[chosen.size() - 3]) == 'x' && lower(chosen[chosen.size() - 2]) == 'm' &&
               lower(chosen[chosen.size() - 1]) == 'l';
    if (!xml) chosen += ".xml";
    return chosen;
}

std::string defaultBackupName(const DateTime &today) { return formatDate(today) + "读卡记录"; }

} // namespace porvan
