/*
 * Shows the stored summary of one conversation and lets the user generate or edit it. The
 * constructor and the invalidation handler both go through watch(), which takes the live value and
 * ties its change signal to redraw(); redraw() then rebuilds the body from nothing.
 * generateSummary() and editSummary() are coroutines that leave the labels alone: they write to
 * the conversation store, and the body is drawn from the live value. Both may outlive the widget,
 * so they hold guarded pointers to it and to the container.
 */
#include "features/conversation_settings/ui/summary_section.h"

#include "ai/ai_message.h"
#include "ai/ai_provider.h"
#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "core/platform_compliance_config.h"
#include "core/state_error.h"
#include "data/models/chat_message.h"
#include "data/models/message_role.h"
#include "data/models/session_summary.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/spinner.h"
#include "ui/text_edit_dialog.h"

#include <QHBoxLayout>
#include <QPointer>

namespace {

} // namespace

SummarySection::SummarySection(
    di::ProviderContainer* container, const QString& conversationId, QWidget* parent)
    : CollapsibleSection(QStringLiteral("会话摘要"), ui::Icon::book, parent)
    , container_(container)
    , conversationId_(conversationId)
    , generate_(new ui::Button(QStringLiteral("生成摘要"), ui::Button::Kind::text))
{
    setObjectName(QStringLiteral("SummarySection"));
    generate_->setIcon(ui::Icon::sparkle);
    generate_->setSize(ui::Button::Size::small);
    addHeaderAction(generate_);
    connect(generate_, &QAbstractButton::clicked, this, [this] { generateSummary(); });
    // An empty key is taken as covering every conversation, so it also leads to a fresh watch();
    // the key of another conversation is ignored.
    container_->onInvalidated(summaryProvider, this, [this](const QString& key) {
        if (key.isEmpty() || key == conversationId_)
            watch();
    });
    watch();
}

SummarySection::~SummarySection() = default;

void SummarySection::watch()
{
    // The live value is shared and may live on after this section lets go of it. Without the
    // disconnect its later changes would still redraw a section that now follows another value.
    if (summary_)
        disconnect(summary_.get(), nullptr, this, nullptr);
    summary_ = container_->get(summaryProvider, conversationId_);
    connect(summary_.get(), &LiveValueBase::changed, this, &SummarySection::redraw);
    // The connection reports later changes only, so the state the value is already in has to be
    // drawn here.
    redraw();
}

void SummarySection::clearBody()
{
    QLayout* column = body()->layout();
    // Takes items from the front until none is left. A nested layout, such as the row holding the
    // edit button, does not own its widgets, so they are deleted one by one before the layout
    // itself. For such an item widget() is null, which makes the delete after the inner loop
    // harmless.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    // The widgets behind these pointers are gone. Resetting them lets the accessors report "none"
    // and leaves redraw() to set just those it creates.
    edit_ = nullptr;
    text_ = nullptr;
    caption_ = nullptr;
    status_ = nullptr;
    spinner_ = nullptr;
}

void SummarySection::redraw()
{
    clearBody();
    if (summary_->isLoading()) {
        spinner_ = new ui::Spinner(20);
        addChild(spinner_);
        // Must follow addChild(): a layout can align only a widget it already contains.
        body()->layout()->setAlignment(spinner_, Qt::AlignHCenter);
        return;
    }
    // An error takes over the body only when there is no value to show. If a value is held as well
    // as an error, the value is drawn.
    if (!summary_->hasValue() && summary_->hasError()) {
        status_ = new ui::Label(
            QStringLiteral("加载失败: ") + summary_->errorText(), ui::TextStyle::body, ui::ColorRole::danger);
        addChild(status_);
        return;
    }
    const std::optional<SessionSummary>& summary = summary_->value();
    // An empty summary nobody edited is the one a restore leaves where the data it brought back
    // had none; one the user emptied is shown as the user's.
    if (!summary || (summary->summaryText().isEmpty() && !summary->userEdited())) {
        status_ = new ui::Label(QStringLiteral("暂无摘要，点击\"生成摘要\"创建。"), ui::TextStyle::body,
            ui::ColorRole::textSecondary);
        addChild(status_);
        return;
    }
    text_ = new ui::Label(summary->summaryText(), ui::TextStyle::body);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addChild(text_);
    caption_ = new ui::Label(captionFor(*summary), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    addChild(caption_);
    edit_ = new ui::Button(QStringLiteral("编辑"), ui::Button::Kind::text);
    edit_->setIcon(ui::Icon::edit);
    edit_->setSize(ui::Button::Size::small);
    connect(edit_, &QAbstractButton::clicked, this, [this] { editSummary(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(edit_);
    // addLayout() belongs to QBoxLayout, not to QLayout. The cast is unchecked, so the body of the
    // base class has to keep using a box layout.
    static_cast<QBoxLayout*>(body()->layout())->addLayout(row);
}

// The edited flag wins over the generation time: once a user has changed the summary, no time is
// given. The message count follows in both cases.
QString SummarySection::captionFor(const SessionSummary& summary)
{
    const QString covered = QStringLiteral(" · 覆盖 ") + QString::number(summary.sourceMessageCount())
        + QStringLiteral(" 条消息");
    if (summary.userEdited())
        return QStringLiteral("用户已编辑") + covered;
    return QStringLiteral("生成于 ")
        + summary.generatedAt().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + covered;
}

QString SummarySection::requestText(const QStringList& roleAndContentLines)
{
    const QStringList instruction {
        QStringLiteral(
            "Summarize the following conversation session into a concise but complete overview for "
            "the user to review later. Output in Chinese, plain text, no markdown fences."),
        QStringLiteral("Include:"),
        QStringLiteral("· 会话主要话题（1-3 个）"),
        QStringLiteral("· 用户的核心目标或问题"),
        QStringLiteral("· 得出的结论、决定或关键信息"),
        QStringLiteral("· 未解决的事项（如果有）"),
        QStringLiteral("控制在 200-400 字以内。"),
    };
    // The entries are joined as they are, one after another. For example, "a: x" and "b: y" make
    // the text end in "---", "a: x" and "b: y" on three lines; a line break inside a message is
    // not escaped.
    return instruction.join(QLatin1Char('\n')) + QStringLiteral("\n\n---\n")
        + roleAndContentLines.join(QLatin1Char('\n'));
}

// Works in two stages. The first collects the client, the messages and the identity and gives up
// silently on failure; the second checks permission, asks the model and saves, and reports failure
// in a toast. The section may be destroyed at any co_await, so each toast is preceded by a check
// of `self`.
QCoro::Task<void> SummarySection::generateSummary()
{
    QPointer<SummarySection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // Copied into the coroutine's frame, because the member is gone if the section is destroyed
    // during a wait.
    const QString conversationId = conversationId_;
    std::shared_ptr<AiProvider> provider;
    QList<ChatMessage> messages;
    LocalIdentity identity;
    // Reaching the client, the messages or this device's identity fails quietly.
    try {
        auto reading = container->readAsync(aiProviderProvider);
        provider = co_await std::move(reading);
        auto opening = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(opening);
        auto loading = store->readAll(conversationId);
        messages = co_await std::move(loading);
        // Checked before the progress toast, so an empty conversation gets one message and no
        // request is made.
        if (messages.isEmpty()) {
            if (self)
                showAppToast(self, QStringLiteral("暂无消息可生成摘要"));
            co_return;
        }
        auto identifying = container->readAsync(localIdentityProvider);
        identity = co_await std::move(identifying);
    } catch (...) {
        co_return;
    }
    if (self)
        showAppToast(self, QStringLiteral("摘要生成中…"));
    try {
        // Refused before anything leaves, in the words the chat uses for it.
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        // The permission is looked up per recipient, so leave given for one kind of service does
        // not cover the other. A refusal is thrown as a StateError and ends in the handler below,
        // like any other failure of this stage.
        const DataRecipient recipient = repository->loadAiServiceConfig().isDeepSeek()
            ? DataRecipient(DataRecipient::deepSeek)
            : DataRecipient(DataRecipient::customAiEndpoint);
        if (!repository->isDataRecipientAllowed(recipient, container->read(platformComplianceProvider)))
            throw StateError(recipient.permissionRequired());
        // Without a key the service could only refuse; the conversation need not travel for that.
        if (!repository->isApiKeyConfigured())
            throw StateError(QStringLiteral("请先填写 API Key"));
        QStringList lines;
        for (const ChatMessage& message : messages)
            lines << MessageRoleX::wireName(message.role()) + QStringLiteral(": ") + message.content();
        // The whole conversation travels as the text of a single user message, not as separate
        // turns, so the model reads it as material to summarise.
        AiMessage request;
        request.role = QStringLiteral("user");
        request.content = requestText(lines);
        auto asking = provider->sendMessage({ request });
        const AiResponse response = co_await std::move(asking);
        // The count is that of the messages read at the start. If 40 were read and 2 more arrive
        // while the model answers, the summary is still created with 40, which matches what the
        // model saw.
        const SessionSummary summary = SessionSummary::create(
            conversationId, identity.deviceId, messages.size(), response.content.trimmed());
        // A summary that arrives after the sheet closed is still kept: the user asked for it.
        if (!container)
            co_return;
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        auto saving = store->saveSummary(summary);
        co_await std::move(saving);
        if (self)
            showAppToast(self, QStringLiteral("摘要已生成"));
    } catch (...) {
        // current_exception() yields the failure only while this handler is running, so the
        // wording is made here. The toast stays for five seconds.
        if (self)
            showAppToast(self, QStringLiteral("生成失败: ") + friendlyChatError(std::current_exception()),
                std::chrono::seconds(5), true);
    }
}

QCoro::Task<void> SummarySection::editSummary()
{
    QPointer<SummarySection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // The method is public and can be called when no edit button is drawn, so a value that is
    // still loading or holds no summary ends it quietly.
    if (!summary_->hasValue() || !summary_->value())
        co_return;
    try {
        // The dialog starts from what is stored: a write that has just arrived (another
        // device's edit through a sync) is read first.
        auto reading = firstValue(summary_);
        const std::optional<SessionSummary> stored = co_await std::move(reading);
        // The section is about to become the dialog's parent, so it must still exist after the
        // wait.
        if (!self || !stored)
            co_return;
        // A copy held across the dialog. The edit is applied to the version the user was shown,
        // even if the live value changes in the meantime.
        const SessionSummary shown = *stored;
        auto asking = ui::TextEditDialog::ask(this,
            { .title = QStringLiteral("编辑摘要"),
                .text = shown.summaryText(),
                .multiline = true,
                .trim = true });
        const std::optional<QString> text = co_await std::move(asking);
        // Only an unset result stops here. An empty text is a valid edit and goes on to be saved,
        // so a user can clear a summary. `self` is not tested, because the write does not need the
        // section to be open.
        if (!text || !container)
            co_return;
        auto identifying = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identifying);
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        auto saving = store->saveSummary(shown.edit(identity.deviceId, *text));
        co_await std::move(saving);
    } catch (...) {
        // Nothing is shown for a failed edit; the stored summary stays.
    }
    (void)self;
}
