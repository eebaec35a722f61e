#include "features/sync/ui/sync_policy_dialog_host.h"

SyncPolicyDialogHost::SyncPolicyDialogHost(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SyncPolicyDialogHost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}
