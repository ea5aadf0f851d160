#include "DialogLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "AppIcon.h"

namespace velcaro {
namespace {

int mulDiv(int value, int numerator, int denominator) {
    long long product = static_cast<long long>(value) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

} // namespace

QFont dialogFont() {
    // The dialogs' texts are Chinese: the logical dialog font stands for a
    // CJK font where one is installed, as on the systems it comes from.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"),
                                   {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    (void)substituted;
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    return font;
}

QSize dialogBaseUnits(const QFont &font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((width / 26 + 1) / 2, metrics.height());
}

QRect mapDialogRect(const QRect &units, const QSize &base) {
    return QRect(mulDiv(units.x(), base.width(), 4), mulDiv(units.y(), base.height(), 8),
                 mulDiv(units.width(), base.width(), 4), mulDiv(units.height(), base.height(), 8));
}

QString controlObjectName(int id) {
    if (id == IDOK) return QStringLiteral("IDOK");
    if (id == IDC_STATIC) return QStringLiteral("IDC_STATIC");
    return QStringLiteral("IDC_%1").arg(id);
}

QWidget *createControl(const ControlTemplate &control, QWidget *parent, const QSize &base) {
    const QString caption = QString::fromUtf8(control.caption);
    QRect place = mapDialogRect(QRect(control.x, control.y, control.width, control.height), base);
    QWidget *widget = nullptr;
    switch (control.kind) {
    case ControlKind::DefaultButton:
    case ControlKind::Button: {
        auto *button = new QPushButton(caption, parent);
        button->setDefault(control.kind == ControlKind::DefaultButton);
        widget = button;
        break;
    }
    case ControlKind::Static: {
        auto *label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setText(caption);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Icon: {
        auto *label = new QLabel(parent);
        label->setPixmap(velcaroIcon().pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A static icon takes the icon's own size.
        place.setSize(QSize(32, 32));
        widget = label;
        break;
    }
    case ControlKind::Edit:
    case ControlKind::ReadOnlyEdit: {
        auto *edit = new QLineEdit(caption, parent);
        edit->setReadOnly(control.kind == ControlKind::ReadOnlyEdit);
        widget = edit;
        break;
    }
    case ControlKind::LogEdit: {
        auto *edit = new QPlainTextEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setUndoRedoEnabled(false);
        edit->setTabChangesFocus(true);
        widget = edit;
        break;
    }
    case ControlKind::CheckBox:
        widget = new QCheckBox(caption, parent);
        break;
    case ControlKind::ComboBox: {
        auto *combo = new QComboBox(parent);
        combo->setEditable(false);
        // The template's height is that of the open list; the closed box is
        // as high as the edits beside it, and the list shows up to 30 entries.
        combo->setMaxVisibleItems(30);
        place.setHeight(mapDialogRect(QRect(0, 0, 0, 14), base).height());
        widget = combo;
        break;
    }
    }
    widget->setObjectName(controlObjectName(control.id));
    widget->setGeometry(place);
    if (control.kind == ControlKind::Static || control.kind == ControlKind::Icon) widget->setFocusPolicy(Qt::NoFocus);
    if (!control.visible) widget->hide();
    return widget;
}

} // namespace velcaro
