#pragma once

#include <QWidget>

// The layer that asks the user's sync-policy questions. Until the sync-policy gate is built
// there is never a question, so it draws nothing and lets every click through.
class SyncPolicyDialogHost : public QWidget {
    Q_OBJECT
public:
    explicit SyncPolicyDialogHost(QWidget* parent = nullptr);
};
