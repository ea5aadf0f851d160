// Where the desk's file dialogs open: the folder the operator last chose a
// file or folder in, else the user's home (never the program folder, where
// the database lies).
#pragma once

#include <QString>

namespace porvan {

QString dialogFolder();
// After a dialog: a chosen file remembers its folder, a chosen folder itself.
void rememberDialogFile(const QString &file);
void rememberDialogFolder(const QString &folder);

} // namespace porvan
