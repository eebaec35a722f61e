#include "features/chat/ui/compression/compression_prompt.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/store/table_follow.h"
#include "features/chat/application/compression_controller.h"
#include "features/conversation_settings/ui/compression_sheet.h"
#include "platform/freed_memory.h"
#include "providers/shared_chat_providers.h"
#include "ui/app_icon.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 kDefaultContextLimit = 64000;
// The range of the threshold slider in the compression sheet.
constexpr double kLowestTrigger = 0.30;
constexpr double kHighestTrigger = 0.95;

} // namespace

CompressionPrompt::CompressionPrompt(
    di::ProviderContainer* container, QString conversationId, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , conversationId_(std::move(conversationId))
    , label_(new ui::Label({}, ui::TextStyle::bodySmall))
    , compress_(new ui::Button(QStringLiteral("去压缩"), ui::Button::Kind::tonal))
    , mute_(new ui::Button(QStringLiteral("不再提示"), ui::Button::Kind::text))
    , later_(new ui::IconButton(ui::Icon::close, QStringLiteral("稍后再说")))
{
    setObjectName(QStringLiteral("CompressionPrompt"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 6, 16, 6);
    auto* card = new ui::Card;
    card->setTone(ui::Card::Tone::soft);
    card->setPadding(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ui::IconView(ui::Icon::compress, ui::ColorRole::primary, 18), 0, Qt::AlignVCenter);
    label_->setObjectName(QStringLiteral("CompressionPromptText"));
    row->addWidget(label_, 1, Qt::AlignVCenter);
    compress_->setSize(ui::Button::Size::small);
    compress_->setIcon(ui::Icon::compress);
    mute_->setSize(ui::Button::Size::small);
    mute_->setTintRole(ui::ColorRole::textSecondary);
    later_->setSize(ui::IconButton::Size::small);
    row->addWidget(compress_, 0, Qt::AlignVCenter);
    row->addWidget(mute_, 0, Qt::AlignVCenter);
    row->addWidget(later_, 0, Qt::AlignVCenter);
    card->column()->addLayout(row);
    outer->addWidget(card);
    hide();

    connect(compress_, &QAbstractButton::clicked, this, &CompressionPrompt::openSheet);
    connect(mute_, &QAbstractButton::clicked, this, [this] { muteNow(); });
    // Closing keeps the offer spent: it comes back only after the usage has dropped below.
    connect(later_, &QAbstractButton::clicked, this, [this] { hide(); });

    timer_.setSingleShot(true);
    timer_.setInterval(800);
    connect(&timer_, &QTimer::timeout, this, [this] { measure(); });

    controller_ = container_->get(compressionControllerProvider, conversationId_);
    // A compression, an undo or a measurement from the sheet carries the new count.
    connect(
        controller_.get(), &CompressionController::stateChanged, this, [this](const CompressionState& state) {
            if (!tokens_ || state.compressing)
                return;
            tokens_ = state.estimatedTokens;
            evaluate();
        });
    watch();
    for (const di::ProviderBase* family : std::initializer_list<const di::ProviderBase*> {
             &settingsProvider, &messagesProvider, &compactionViewProvider, &sendingInProgressProvider }) {
        container_->onInvalidated(*family, this, [this](const QString& key) {
            if (key.isEmpty() || key == conversationId_)
                watch();
        });
    }
    timer_.start();
}

CompressionPrompt::~CompressionPrompt() = default;

void CompressionPrompt::watch()
{
    for (LiveValueBase* old :
        std::initializer_list<LiveValueBase*> { settings_.get(), view_.get(), sending_.get() }) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    settings_ = container_->get(settingsProvider, conversationId_);
    view_ = container_->get(compactionViewProvider, conversationId_);
    sending_ = container_->get(sendingInProgressProvider, conversationId_);
    connect(settings_.get(), &LiveValueBase::changed, this, &CompressionPrompt::evaluate);
    // Every change of what the model would see is measured once things have settled.
    connect(view_.get(), &LiveValueBase::changed, this, [this] { timer_.start(); });
    watchStore();
    connect(sending_.get(), &LiveValueBase::changed, this, [this] { timer_.start(); });
    timer_.start();
    evaluate();
}

QCoro::Task<void> CompressionPrompt::watchStore()
{
    QPointer<CompressionPrompt> self(this);
    di::ProviderContainer* container = container_;
    std::shared_ptr<Database> db;
    try {
        auto opening = container->readAsync(databaseProvider);
        db = co_await std::move(opening);
    } catch (...) {
        // Without a database there is nothing to measure either; the timer's own measurement
        // reports that the same way.
        co_return;
    }
    if (!self)
        co_return;
    disconnect(self->storeChanges_);
    // Every write to the conversation's messages, whoever made it (a reply, a merge, a restore).
    self->storeChanges_ = TableFollow::onWrite(*db, self, { QStringLiteral("chat_messages") },
        self->conversationId_, [raw = self.data()] { raw->timer_.start(); });
}

qint64 CompressionPrompt::limitOf(const ConversationSettings& settings)
{
    return settings.contextLimit().value_or(kDefaultContextLimit);
}

std::optional<double> CompressionPrompt::triggerOf(const ConversationSettings& settings)
{
    if (!settings.compressionEnabled() || settings.suppressCompressionPrompt())
        return std::nullopt;
    return std::clamp(settings.compressionThreshold(), kLowestTrigger, kHighestTrigger);
}

bool CompressionPrompt::isDue(const ConversationSettings& settings, qint64 tokens)
{
    const std::optional<double> trigger = triggerOf(settings);
    const qint64 limit = limitOf(settings);
    if (!trigger || limit < 1 || tokens <= 0)
        return false;
    // A hair of slack so that 51200 of 64000 counts as the 80 % it is.
    return double(tokens) / double(limit) >= *trigger - 1e-9;
}

QString CompressionPrompt::text() const
{
    return isHidden() ? QString() : label_->text();
}

QCoro::Task<void> CompressionPrompt::measure()
{
    QPointer<CompressionPrompt> self(this);
    std::shared_ptr<CompressionController> controller = controller_;
    std::optional<qint64> tokens;
    try {
        auto estimating = controller->estimateTokens();
        tokens = co_await std::move(estimating);
    } catch (...) {
        // A store that cannot be read now offers nothing; the next change measures again.
    }
    // The measurement read the whole conversation and let it go again.
    returnFreedMemory();
    if (!self)
        co_return;
    if (tokens) {
        tokens_ = *tokens;
        evaluate();
    }
    Q_EMIT measured();
}

void CompressionPrompt::evaluate()
{
    // Settings read again (a save elsewhere, a restore, a sync) have no value for a moment: what
    // the prompt shows stays until the new value says otherwise. Hidden meanwhile, an offer
    // already made would not come back.
    if (settings_ && !settings_->hasValue() && !settings_->hasError())
        return;
    if (!settings_ || !settings_->hasValue() || !tokens_) {
        hide();
        return;
    }
    const ConversationSettings& settings = settings_->value();
    const std::optional<double> trigger = triggerOf(settings);
    const qint64 limit = limitOf(settings);
    usage_ = limit >= 1 ? double(*tokens_) / double(limit) : 0;
    if (!isDue(settings, *tokens_)) {
        offered_ = false;
        hide();
        return;
    }
    label_->setText(QStringLiteral(
        "上下文已用 %1%，达到了你设的 %2% 提示阈值。压缩会把较早的历史折叠成摘要，原文不会删除。")
                        .arg(qRound(std::min(usage_, 9.99) * 100))
                        .arg(qRound(*trigger * 100)));
    if (offered_)
        return;
    // Not in the middle of a reply: the offer waits for the measurement after it.
    if (sending_ && sending_->hasValue() && sending_->value())
        return;
    offered_ = true;
    show();
}

void CompressionPrompt::openSheet()
{
    hide();
    CompressionSheet::open(this, conversationId_, container_);
    Q_EMIT sheetOpened();
}

QCoro::Task<void> CompressionPrompt::muteNow()
{
    QPointer<CompressionPrompt> self(this);
    std::shared_ptr<CompressionController> controller = controller_;
    QWidget* context = window();
    QPointer<QWidget> toastContext(context);
    hide();
    try {
        auto reading = firstValue(container_->get(settingsProvider, conversationId_));
        const ConversationSettings stored = co_await std::move(reading);
        // The sheet's own switch, so that the user can turn the prompt on again there.
        auto saving = controller->saveSettings(stored.copyWith({ .compressionEnabled = false }));
        co_await std::move(saving);
    } catch (...) {
        if (toastContext)
            showAppToast(toastContext, QStringLiteral("保存失败，请稍后重试"), std::chrono::seconds(4), true);
        if (self)
            Q_EMIT self->muted();
        co_return;
    }
    if (toastContext)
        showAppToast(toastContext, QStringLiteral("已关闭自动压缩提示，可在「上下文压缩」里重新打开"));
    if (self)
        Q_EMIT self->muted();
}
