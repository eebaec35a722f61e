#include "ui/password_mask_style.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

namespace ui {

PasswordMaskStyle::PasswordMaskStyle()
    // A style of its own kind, not the application's object: a proxy takes ownership of the
    // style it wraps.
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
    setParent(qApp);
}

PasswordMaskStyle* PasswordMaskStyle::instance()
{
    static QPointer<PasswordMaskStyle> style;
    if (!style)
        style = new PasswordMaskStyle();
    return style;
}

int PasswordMaskStyle::styleHint(
    StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const
{
    if (hint == SH_LineEdit_PasswordCharacter)
        return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace ui
