#include "AboutDlg.h"

#include <QPushButton>

#include "DialogLayout.h"

using namespace velcaro;

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QString::fromUtf8(ABOUT_DIALOG.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialogFont());
    const QSize base = dialogBaseUnits(font());
    setFixedSize(mapDialogRect(QRect(0, 0, ABOUT_DIALOG.width, ABOUT_DIALOG.height), base).size());
    for (const auto &control : ABOUT_DIALOG_CONTROLS) {
        QWidget *widget = createControl(control, this, base);
        if (control.id == IDOK) connect(static_cast<QPushButton *>(widget), &QPushButton::clicked, this, &QDialog::accept);
    }
}
