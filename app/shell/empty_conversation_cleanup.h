#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}

// A "新对话" the user leaves without a message, a pending attachment or a reply on its way is
// removed, and only as it was seen here: empty. Where a sync has brought messages in meanwhile,
// or another device's user chatted in its copy, that conversation stays. True when it went.
QCoro::Task<bool> removeIfLeftEmpty(di::ProviderContainer* container, QString conversationId);
