#include "InOutIni.h"

#include <cctype>

namespace porvan {

namespace {

// All of a hand-off's keys go into one new 0600 file renamed into place at
// once: the password is never in a file of another mode, not even briefly,
// and a link or hard link at the name is replaced, never written through.
bool writeKeys(const std::filesystem::path &ini, std::initializer_list<IniKey> keys) {
    IniWriteOptions options;
    options.mode = kPrivateFileMode;
    return IniWriteKeys(kInOutSection, keys, ini, options);
}

} // namespace

bool writeImportKeys(const ImportKeys &keys, const std::filesystem::path &ini) {
    return writeKeys(ini, {{"XmlName", keys.xmlName},
                           {"DbName", keys.dbName},
                           {"DbPass", keys.dbPass},
                           {"TableName", keys.tableName},
                           {"MainWnd", keys.mainWindow}});
}

bool writeBackupKeys(const BackupKeys &keys, const std::filesystem::path &ini) {
    return writeKeys(ini, {{"StrSql", keys.strSql}, {"XmlName", keys.xmlName}, {"DbName", keys.dbName},
                           {"DbPass", keys.dbPass}});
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
