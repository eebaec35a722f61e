#include "ui/windows_shell.h"

WindowsShell::WindowsShell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WindowsShell"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}
