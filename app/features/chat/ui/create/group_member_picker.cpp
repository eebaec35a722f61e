/*
 * Offers further members for an existing group and hands back the ticked ids without writing
 * anything. It first reads the present members' settings to build a filter of their ids and memory
 * codes, then collects the candidates that pass it, shows the dialog and rechecks the chosen ids
 * against the store. Each way out without a choice gives an empty list.
 */
#include "features/chat/ui/create/group_member_picker.h"

#include "base/di/provider_container.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/ui/create/member_candidates.h"
#include "features/chat/ui/create/member_picker_dialog.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"

#include <QPointer>
#include <QWidget>

// memberIds is taken by value because the loop below awaits between its elements: the coroutine's
// own copy stays valid while the caller goes on.
QCoro::Task<QStringList> showGroupMemberPicker(
    QWidget* context, QStringList memberIds, di::ProviderContainer* container)
{
    QPointer<QWidget> view(context);
    auto openingConversations = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversations = co_await std::move(openingConversations);
    auto openingMessages = container->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await std::move(openingMessages);

    // A member with memory sync on and the code " ab1 " puts "AB1" into the filter, so another
    // conversation with the code "ab1" is not offered.
    CandidateFilter filter;
    for (const QString& id : memberIds) {
        filter.excludedIds.insert(id);
        auto reading = conversations->getSettings(id);
        const ConversationSettings settings = co_await std::move(reading);
        const QString code = memoryCodeOf(settings);
        // An empty code means no shared role, and many conversations may have none, so it must not
        // count as taken.
        if (!code.isEmpty())
            filter.takenCodes.insert(code);
    }
    auto collecting = readMemberCandidates(conversations, messages, filter);
    QList<MemberCandidate> candidates = co_await std::move(collecting);
    // Checked after the last store read and before both the toast and the dialog, which need a
    // visible widget.
    if (!view || !view->isVisible())
        co_return QStringList {};
    if (candidates.isEmpty()) {
        showAppToast(view, QStringLiteral("没有可添加的会话"));
        co_return QStringList {};
    }

    auto* dialog = new MemberPickerDialog(view,
        QStringLiteral("勾选要拉入群聊的会话；开启共享记忆的会话会标注角色编码："), QStringLiteral("添加"),
        std::move(candidates));
    auto chosen = std::make_shared<QStringList>();
    QObject::connect(dialog, &ui::ModalLayer::finished, dialog, [dialog, chosen](int result) {
        if (result == ui::ModalLayer::Accepted)
            *chosen = dialog->selected();
    });
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    // The answer is not needed: cancelling and confirming without a tick both leave the list
    // empty.
    co_await std::move(waiting);
    if (chosen->isEmpty())
        co_return QStringList {};
    // The candidates were read before the dialog opened; one deleted meanwhile must not join.
    auto checking = keepExisting(conversations, *chosen);
    QStringList kept = co_await std::move(checking);
    co_return kept;
}
