/*
 * Hands the XML import or backup to a sibling program. If a window with the sibling's caption is
 * already up, it is only raised. Otherwise the keys are written to InOut.ini, through the caller's
 * KeyWriting wrapper when one is given, and then the program file in the program folder is
 * started. handOffProblem turns the resulting HandOff into the text the operator sees.
 */
#include "XmlHandOff.h"

#include <QDir>
#include <QFileDialog>

#include "DeskLog.h"
#include "DialogFolder.h"
#include "SiblingProgram.h"
#include "WindowRegistry.h"
#include "uPublic.h"

namespace porvan {

namespace {

// The keys are written before the start, so the sibling finds them. A failed write starts nothing.
// writeKeys captures by reference, so writing must run it before it returns.
template <class Keys, class Write>
HandOff handOff(const QString &caption, const char *program, const Keys &keys, Write write, const KeyWriting &writing) {
    if (findWindow(caption)) {
        bringWindowToFront(caption);
        return HandOff::Raised;
    }
    const std::function<bool()> writeKeys = [&] { return write(keys, programFile(kInOutIniName)); };
    if (!(writing ? writing(writeKeys) : writeKeys())) return HandOff::KeysFailed;
    const std::filesystem::path file = programFile(program);
    std::string why;
    if (!startSiblingProgram(file, programFolder(), why)) {
        // Only the log gets the reason; handOffProblem tells the operator to look there.
        deskLog().warn("{} could not be started: {}", file.string(), why);
        return HandOff::NotStarted;
    }
    return HandOff::Started;
}

} // namespace

std::string handOffProblem(HandOff outcome, const char *program) {
    // Compared by content: any program other than kImportProgram is named the backup program.
    const std::string what = std::string(program) == kImportProgram ? "XML 导入程序" : "XML 备份程序";
    const std::filesystem::path file = programFile(program);
    switch (outcome) {
    case HandOff::Raised:
    case HandOff::Started: return {};
    case HandOff::KeysFailed:
        return "无法写入参数文件 " + programFile(kInOutIniName).string() + "，" + what + "未启动。";
    case HandOff::NotStarted:
        // NotStarted is split in two: a missing file asks for it to be placed in the folder, and a
        // present one points to the log.
        if (!std::filesystem::exists(file))
            return "程序目录中没有" + what + "：\n" + file.string() + "\n请把 " + program + " 放入程序目录后再试。";
        return what + "无法启动：\n" + file.string() + "\n请检查它是否可以执行（原因见 Porvan.log）。";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

HandOff handOffImport(const ImportKeys &keys, const KeyWriting &writing) {
    return handOff(kImportCaption, kImportProgram, keys, writeImportKeys, writing);
}

HandOff handOffBackup(const BackupKeys &keys, const KeyWriting &writing) {
    return handOff(kBackupCaption, kBackupProgram, keys, writeBackupKeys, writing);
}

QString chooseImportXml(QWidget *owner) {
    const QString chosen = QFileDialog::getOpenFileName(owner, {}, dialogFolder(), QStringLiteral("*.xml (*.xml)"));
    rememberDialogFile(chosen);
    return chosen;
}

QString chooseBackupXml(QWidget *owner) {
    const QString proposed = QDir(dialogFolder()).filePath(QString::fromStdString(defaultBackupName(now())));
    const QString chosen = QFileDialog::getSaveFileName(owner, {}, proposed, QStringLiteral("XML file(*.xml)"));
    // A cancelled dialog returns "" before anything is remembered or renamed.
    if (chosen.isEmpty()) return {};
    rememberDialogFile(chosen);
    return QString::fromStdString(backupXmlName(chosen.toStdString()));
}

QString BrowseForFolder(QWidget *owner) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, QStringLiteral("请指定一个目录"), dialogFolder());
    rememberDialogFolder(chosen);
    return chosen;
}

} // namespace porvan
