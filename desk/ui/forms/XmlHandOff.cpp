#include "XmlHandOff.h"

#include <QFileDialog>
#include <QProcess>

#include "DeskLog.h"
#include "WindowRegistry.h"
#include "uPublic.h"

namespace porvan {

namespace {

template <class Keys, class Write>
HandOff handOff(const QString &caption, const char *program, const Keys &keys, Write write) {
    if (findWindow(caption)) {
        bringWindowToFront(caption);
        return HandOff::Raised;
    }
    if (!write(keys, programFile(kInOutIniName))) return HandOff::KeysFailed;
    const QString folder = QString::fromStdString(programFolder().string());
    const QString file = QString::fromStdString(programFile(program).string());
    if (!QProcess::startDetached(file, {}, folder)) {
        deskLog().warn("{} could not be started", file.toStdString());
        return HandOff::NotStarted;
    }
    return HandOff::Started;
}

} // namespace

HandOff handOffImport(const ImportKeys &keys) { return handOff(kImportCaption, kImportProgram, keys, writeImportKeys); }

HandOff handOffBackup(const BackupKeys &keys) { return handOff(kBackupCaption, kBackupProgram, keys, writeBackupKeys); }

QString chooseImportXml(QWidget *owner) {
    return QFileDialog::getOpenFileName(owner, {}, {}, QStringLiteral("*.xml (*.xml)"));
}

QString chooseBackupXml(QWidget *owner) {
    const QString proposed = QString::fromStdString(defaultBackupName(now()));
    const QString chosen = QFileDialog::getSaveFileName(owner, {}, proposed, QStringLiteral("XML file(*.xml)"));
    if (chosen.isEmpty()) return {};
    return QString::fromStdString(backupXmlName(chosen.toStdString()));
}

QString BrowseForFolder(QWidget *owner) {
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("请指定一个目录"));
}

} // namespace porvan
