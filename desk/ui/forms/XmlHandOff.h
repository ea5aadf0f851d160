// The XML import and backup buttons' hand-off to the sibling programs
// Tessor (import) and Dovetra (backup) in the program folder. A sibling
// whose window is up is only brought to the front; otherwise InOut.ini gets
// its keys and the program is started, detached (it outlives the click).
#pragma once

#include <functional>

#include <string>

#include <QString>

class QWidget;

#include "InOutIni.h"

namespace porvan {

inline constexpr const char *kImportProgram = "Tessor";
inline constexpr const char *kBackupProgram = "Dovetra";
// The siblings' window captions.
inline const QString kImportCaption = QStringLiteral("XML数据导入");
inline const QString kBackupCaption = QStringLiteral("XML数据导出");

enum class HandOff {
    Raised,      // the sibling was running: its window came up, nothing written
    Started,     // keys written, program started
    NotStarted,  // keys written, the program could not be started
    KeysFailed,  // InOut.ini could not be written: nothing started
};

// What the operator is told when a hand-off did not start its program
// (naming the program file and what to do); empty when it started or was
// raised.
std::string handOffProblem(HandOff outcome, const char *program);

// Runs the writing of InOut.ini (which may wait for another program's lock
// on it) and says whether it wrote; by default where it is called.
using KeyWriting = std::function<bool(const std::function<bool()> &write)>;

// Import of keys.xmlName into the history (the keys' other values as the
// main form holds them).
HandOff handOffImport(const ImportKeys &keys, const KeyWriting &writing = {});
// Backup of the rows keys.strSql selects into keys.xmlName.
HandOff handOffBackup(const BackupKeys &keys, const KeyWriting &writing = {});

// The history page's file dialogs: the XML file to import ("" when
// cancelled), and the backup's file with the date proposed and ".xml" made
// sure of ("" when cancelled).
QString chooseImportXml(QWidget *owner);
QString chooseBackupXml(QWidget *owner);

// The photo export's folder dialog, "请指定一个目录"; "" when cancelled.
QString BrowseForFolder(QWidget *owner);

} // namespace porvan
