/*
 * Builds the card that edits the global blacklist text and keeps it in step with the settings. The
 * constructor starts an asynchronous load, which fills the field once unless the user has already
 * typed. Saving writes the raw text through the settings repository and then invalidates the
 * provider, so later readers get the new list. Both coroutines can outlive the card, so they hold
 * it through a QPointer and check that before touching its widgets after a wait.
 */
#include "features/memory/ui/memory_blacklist_card.h"

#include "ai/memory_blacklist.h"
#include "base/di/provider_container.h"
#include "providers/settings_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/text_area.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

MemoryBlacklistCard::MemoryBlacklistCard(di::ProviderContainer* container, QWidget* parent)
    : QFrame(parent)
    , container_(container)
    , field_(new ui::TextArea)
    , save_(new ui::Button(QStringLiteral("保存黑名单"), ui::Button::Kind::text))
{
    setObjectName(QStringLiteral("MemoryBlacklistCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 8);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ui::IconView(ui::Icon::hidden, ui::ColorRole::warning, 18));
    auto* title = new ui::Label(
        QStringLiteral("记忆点黑名单"), ui::TextStyle::titleSmall, ui::ColorRole::warningText);
    header->addWidget(title, 1);
    column->addLayout(header);

    field_->setLineRange(1, 2);
    field_->setPlaceholder(QStringLiteral("多个关键词用 ||| 隔开，例：前女友|||赌博|||某人"));
    column->addWidget(field_);
    // Connected before load() starts, so typing during the read is noticed. The load's own setText
    // is silenced and doesn't count as an edit.
    connect(field_, &ui::TextArea::textChanged, this, [this] { edited_ = true; });

    auto* note = new ui::Label(
        QStringLiteral(
            "命中的内容不会被自动整理进记忆点，也不会在对话里发送大模型（发送时替换为占位，库中原文不动）。"),
        ui::TextStyle::caption, ui::ColorRole::warningText);
    column->addWidget(note);

    save_->setSize(ui::Button::Size::small);
    save_->setTintRole(ui::ColorRole::warningText);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(save_);
    column->addLayout(actions);
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    load();
}

void MemoryBlacklistCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::color(ui::ColorRole::warningBorder), 1));
    painter.setBrush(ui::color(ui::ColorRole::warningSurface));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole border
    // inside the widget instead of clipping its outer half.
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::metrics::cardRadius, ui::metrics::cardRadius);
}

QCoro::Task<void> MemoryBlacklistCard::load()
{
    QPointer<MemoryBlacklistCard> self(this);
    try {
        auto reading = container_->readAsync(memoryBlacklistRawProvider);
        const QString raw = co_await std::move(reading);
        // Text the user typed before the saved list arrived is not overwritten.
        if (!self || loaded_)
            co_return;
        // Set even when the user's text is kept, so isLoaded() says that the read has finished,
        // not that the field shows the saved list.
        loaded_ = true;
        if (edited_)
            co_return;
        const QSignalBlocker quiet(field_);
        field_->setText(raw);
        edited_ = false;
    } catch (...) {
        // The field stays empty; saving still works.
    }
}

QCoro::Task<void> MemoryBlacklistCard::save()
{
    QPointer<MemoryBlacklistCard> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // Taken before the first wait. Typing during the save stays in the field but belongs neither
    // to what is stored nor to the count shown.
    const QString raw = field_->text();
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto saving = repository->setMemoryBlacklistRaw(raw);
        const bool saved = co_await std::move(saving);
        if (!saved)
            co_return;
        // Done before the check on the card, so the new list reaches other readers even if the
        // card was closed during the save.
        if (container)
            container->invalidate(memoryBlacklistRawProvider);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    // Counts the keywords the parser yields from the text, so the toast reports entries as they
    // will be applied. A count of zero is reported as a cleared list.
    const int count = int(MemoryBlacklist::parse(raw).size());
    showAppToast(self,
        count > 0 ? QStringLiteral("已保存 ") + QString::number(count) + QStringLiteral(" 个屏蔽关键词")
                  : QStringLiteral("黑名单已清空"));
}
