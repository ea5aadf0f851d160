/*
 * Keeps one folder in a function-local static shared by every dialog. dialogFolder returns it
 * while it is still a directory, else home. Empty choices leave it unchanged.
 */
#include "DialogFolder.h"

#include <QDir>
#include <QFileInfo>

namespace porvan {

namespace {
QString &lastFolder() {
    static QString folder;
    return folder;
}
} // namespace

QString dialogFolder() {
    const QString &last = lastFolder();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

void rememberDialogFile(const QString &file) {
    if (!file.isEmpty()) lastFolder() = QFileInfo(file).absolutePath();
}

void rememberDialogFolder(const QString &folder) {
    if (!folder.isEmpty()) lastFolder() = QFileInfo(folder).absoluteFilePath();
}

} // namespace porvan
