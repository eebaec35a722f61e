#pragma once

#include "features/chat/group_member.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class AiProvider;

// How a group send reports back while its members answer, and where its memory work finds a
// client after the send (and maybe the screen) has gone.
struct GroupSendCallbacks {
    using ClientGetter = std::function<QCoro::Task<std::shared_ptr<AiProvider>>()>;

    std::function<void()> onMemoriesChanged;
    std::function<void(const GroupMember&)> onMemberStart;
    // The user's row is stored (from here on it stays, whatever happens to the turns).
    std::function<void(const QString& messageId)> onQuestionStored;
    ClientGetter clientGetter;
};
