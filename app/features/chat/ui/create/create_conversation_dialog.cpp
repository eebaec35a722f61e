/*
 * Creates a new conversation, either a single one or a group, after asking which is wanted. The
 * single path writes one conversation row. The group path gathers candidates from the stores, lets
 * the user tick members, drops those deleted in the meantime, writes the group and then saves its
 * context limit. The asking widget may vanish during any await, so the group path checks it again
 * before it shows a toast or a dialog.
 */
#include "features/chat/ui/create/create_conversation_dialog.h"

#include "ai/model_catalog.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "data/models/new_ids.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/ui/create/member_candidates.h"
#include "features/chat/ui/create/member_picker_dialog.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/dialog.h"

#include <QPointer>
#include <QWidget>

namespace {

// The context limit of a model the catalogue does not know.
constexpr qint64 kUnknownModelContext = 256000;

// Cancel shares its value with the layer's own rejection, so both end alike;
// showCreateConversationDialog() gives no id for an answer other than single or group.
enum Choice { cancel = ui::ModalLayer::Rejected, single = 1, group = 2 };

// The pointer is null once the widget is destroyed; a widget that exists but is hidden counts as
// gone too, so nothing pops up over another page.
bool stillShown(const QPointer<QWidget>& view)
{
    return view && view->isVisible();
}

} // namespace

QCoro::Task<std::optional<QString>> showCreateConversationDialog(
    QWidget* context, di::ProviderContainer* container)
{
    auto* dialog = new ui::Dialog(context, QStringLiteral("新建会话"));
    dialog->setObjectName(QStringLiteral("CreateConversationDialog"));
    dialog->addText(QStringLiteral("请选择要创建的会话类型："));
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::text, Choice::cancel);
    dialog->addAction(QStringLiteral("单会话"), ui::Button::Kind::outlined, Choice::single);
    dialog->addAction(QStringLiteral("AI 群聊"), ui::Button::Kind::filled, Choice::group, true);
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int choice = co_await std::move(waiting);
    if (choice == Choice::single) {
        // The single path shows nothing further, so it needs no widget to guard.
        auto creating = CreateConversationFlow::_createSingle(container);
        const QString id = co_await std::move(creating);
        co_return id;
    }
    if (choice == Choice::group) {
        auto creating = CreateConversationFlow::_createGroup(context, container);
        std::optional<QString> id = co_await std::move(creating);
        co_return id;
    }
    co_return std::nullopt;
}

QCoro::Task<QString> CreateConversationFlow::_createSingle(di::ProviderContainer* container)
{
    auto opening = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> store = co_await std::move(opening);
    const QString id = newConversationId();
    // The title starts with the prefix that readMemberCandidates() looks for, so the conversation
    // is not offered as a group member until it has a message. Change the two together.
    const QString title = QStringLiteral("新对话 ") + creationDateLabel(Clock::instance().nowLocal());
    // No settings row: a new conversation reads the defaults.
    auto writing = store->upsert(Conversation::create(id, title));
    co_await std::move(writing);
    co_return id;
}

QCoro::Task<std::optional<QString>> CreateConversationFlow::_createGroup(
    QWidget* context, di::ProviderContainer* container)
{
    QPointer<QWidget> view(context);
    auto openingConversations = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversations = co_await std::move(openingConversations);
    auto openingMessages = container->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await std::move(openingMessages);
    // The empty filter excludes nobody and no code, as a new group has no members yet.
    auto collecting = readMemberCandidates(conversations, messages, {});
    QList<MemberCandidate> candidates = co_await std::move(collecting);
    // Counts what is left after filtering: of two single conversations, one still new and without
    // messages, a single candidate remains and the toast appears. The minimum applies to the
    // offer; ticking one member is enough.
    if (candidates.size() < 2) {
        if (stillShown(view))
            showAppToast(view, QStringLiteral("至少需要两个已有会话才能组建群聊（先和每个人聊几句）"));
        co_return std::nullopt;
    }
    // Several awaits lie behind, and the dialog is about to be built on this widget.
    if (!stillShown(view))
        co_return std::nullopt;

    auto* dialog
        = new MemberPickerDialog(view, QStringLiteral("勾选要拉入群聊的\"人\"，每人以其人格编号共享记忆："),
            QStringLiteral("创建群聊"), std::move(candidates), QStringLiteral(" · 同编码视为同一角色"));
    // Shared by the handler and this coroutine. The handler copies the ticks while the dialog
    // still exists, so nothing after the wait has to touch the dialog. The list stays empty on
    // cancel.
    auto chosen = std::make_shared<QStringList>();
    QObject::connect(dialog, &ui::ModalLayer::finished, dialog, [dialog, chosen](int result) {
        if (result == ui::ModalLayer::Accepted)
            *chosen = dialog->selected();
    });
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    // Reached by cancel as well as by confirming without a tick; the answer separates the two, and
    // cancel stays silent.
    if (chosen->isEmpty()) {
        // "创建群聊" with nobody ticked would otherwise just close, as if it had worked.
        if (answer == ui::ModalLayer::Accepted && stillShown(view))
            showAppToast(view, QStringLiteral("未勾选成员，群聊未创建"));
        co_return std::nullopt;
    }

    // The candidates were read before the dialog opened; one deleted meanwhile must not join.
    auto checking = keepExisting(conversations, *chosen);
    const QStringList members = co_await std::move(checking);
    // If all the ticked conversations were deleted, no group is written.
    if (members.isEmpty())
        co_return std::nullopt;

    const QString id = newConversationId();
    const QString title = QStringLiteral("AI 群聊 ") + creationDateLabel(Clock::instance().nowLocal());
    auto writing = conversations->upsert(Conversation::create(id, title, true, members));
    co_await std::move(writing);

    auto readingModel = container->readAsync(globalModelProvider);
    const QString model = co_await std::move(readingModel);
    // The name is brought to its canonical form before the lookup; a model still not found gets
    // the 256000 fallback.
    const std::optional<ModelInfo> info = ModelCatalog::find(ModelCatalog::canonicalize(model));
    const qint64 limit = info ? info->contextWindow : kUnknownModelContext;
    auto readingSettings = conversations->getSettings(id);
    const ConversationSettings defaults = co_await std::move(readingSettings);
    // The changes carry the limit and the time; the other settings come from those just read for
    // the new id.
    ConversationSettings::Changes changes;
    changes.contextLimit = limit;
    changes.updatedAt = Clock::instance().nowUtc();
    auto saving = conversations->saveSettings(defaults.copyWith(changes));
    co_await std::move(saving);
    co_return id;
}
