#pragma once

#include <QWidget>

// The desktop shell that holds the whole interface (navigation rail, conversation pane, chat
// pane). Empty until the chat interface is built: it shows the page background.
class WindowsShell : public QWidget {
    Q_OBJECT
public:
    explicit WindowsShell(QWidget* parent = nullptr);
};
