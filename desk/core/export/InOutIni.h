// "InOut.ini" in the program folder: what the desk program tells its sibling
// programs, the XML import (Tessor) and the XML backup (Dovetra). Section
// "sys"; each hand-off writes its keys in a fixed order and leaves the
// others as an earlier run wrote them. The file holds the database password,
// so it is created and kept readable by this user only (0600).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "uPublic.h"

namespace porvan {

inline constexpr const char *kInOutIniName = "InOut.ini";
inline constexpr const char *kInOutSection = "sys";

// What the import program reads; it sends WM_USER+505 to the window
// captioned mainWindow when it is done.
struct ImportKeys {
    std::string xmlName;   // the XML file to read
    std::string dbName;    // the database file
    std::string dbPass;    // the database password
    std::string tableName; // "ReadHistory"
    std::string mainWindow;
};

// What the backup program reads.
struct BackupKeys {
    std::string strSql;  // the rows to write, as literal SQL
    std::string xmlName; // the XML file to write
    std::string dbName;
    std::string dbPass;
};

// Writes XmlName, DbName, DbPass, TableName, MainWnd in this order, all in
// one replacement of the file. False when it was not written, for instance
// for a value holding a line break (the sibling must then not be started:
// it would read stale keys).
bool writeImportKeys(const ImportKeys &keys, const std::filesystem::path &ini);
// Writes StrSql, XmlName, DbName, DbPass in this order.
bool writeBackupKeys(const BackupKeys &keys, const std::filesystem::path &ini);

// The backup file's name as chosen in the save dialog: kept when its last
// three characters are "xml" in any case, otherwise ".xml" appended.
std::string backupXmlName(std::string chosen);
// The save dialog's proposed name: today's date, then "读卡记录".
std::string defaultBackupName(const DateTime &today);

} // namespace porvan
