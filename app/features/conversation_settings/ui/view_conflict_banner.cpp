/*
 * Asks the user which compression view to keep when one from another device is waiting in the
 * shared preferences. load() reads that entry asynchronously, and refresh() shows the banner only
 * after the reading has ended with a view. resolve() stores the other view if it was chosen and
 * removes the entry for either choice, which is what settles the question. Both coroutines check a
 * guarded pointer before they touch the widget after a wait.
 */
#include "features/conversation_settings/ui/view_conflict_banner.h"

#include "base/di/provider_container.h"
#include "base/json.h"
#include "core/shared_prefs_provider.h"
#include "data/store/compaction_view_store.h"
#include "data/store/outside_stamps.h"
#include "platform/shared_preferences.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

ViewConflictBanner::ViewConflictBanner(
    di::ProviderContainer* container, QString conversationId, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , conversationId_(std::move(conversationId))
    , text_(new ui::Label({}, ui::TextStyle::bodySmall))
    , keep_(new ui::Button(QStringLiteral("保留本机"), ui::Button::Kind::text))
    , adopt_(new ui::Button(QStringLiteral("采用对端"), ui::Button::Kind::filled))
{
    setObjectName(QStringLiteral("ViewConflictBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(text_, 1);
    keep_->setSize(ui::Button::Size::small);
    adopt_->setSize(ui::Button::Size::small);
    row->addWidget(keep_, 0, Qt::AlignVCenter);
    row->addWidget(adopt_, 0, Qt::AlignVCenter);
    connect(keep_, &QAbstractButton::clicked, this, [this] { resolve(false); });
    connect(adopt_, &QAbstractButton::clicked, this, [this] { resolve(true); });
    // Sets the visibility before anything has been read; load() calls refresh() again once the
    // result is known.
    refresh();
    load();
}

// Reading and removal both build the key here, so the entry that is removed is the one that was
// read.
QString ViewConflictBanner::preferenceKey(const QString& conversationId)
{
    return QStringLiteral("morrowick.view_conflict.") + conversationId;
}

std::optional<CompactionView> ViewConflictBanner::storedView(
    const SharedPreferences& prefs, const QString& conversationId)
{
    // A missing entry, an empty one and JSON that is not an object all count as "no conflict".
    // Whatever is thrown while decoding is caught in load().
    const std::optional<QString> stored = prefs.getString(preferenceKey(conversationId));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    const Json decoded = jsonParse(*stored);
    if (!decoded.is_object())
        return std::nullopt;
    return OutsideStamps::held(CompactionView::fromJson(decoded), OutsideStamps::latestMs());
}

QString ViewConflictBanner::textFor(const CompactionView& other)
{
    const QString when = other.updatedAt().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Each arg() fills the lowest marker left, so the count has to come before the time.
    return QStringLiteral("另一台设备也压缩过这个对话（折叠 %1 条，%2）。两边的折叠范围不同，请选一边：")
        .arg(other.foldedCount())
        .arg(when);
}

void ViewConflictBanner::refresh()
{
    const bool shown = loaded_ && other_.has_value();
    if (shown)
        text_->setText(textFor(*other_));
    // Without a parent yet, showing would make it a window of its own; it shows with its parent.
    if (parentWidget() || !shown)
        setVisible(shown);
}

void ViewConflictBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the antialiased edge inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, ui::color(ui::ColorRole::primarySoft));
}

QCoro::Task<void> ViewConflictBanner::load()
{
    QPointer<ViewConflictBanner> self(this);
    di::ProviderContainer* container = container_;
    const QString id = conversationId_;
    std::optional<CompactionView> view;
    try {
        auto reading = container->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(reading);
        view = storedView(*prefs, id);
    } catch (...) {
        // An entry that cannot be read shows nothing and stays for the sync to replace.
        view.reset();
    }
    if (!self)
        co_return;
    other_ = std::move(view);
    // Set after a failed read as well, so loadedChanged() means that the reading has ended, not
    // that a conflict was found.
    loaded_ = true;
    refresh();
    Q_EMIT loadedChanged();
}

QCoro::Task<void> ViewConflictBanner::resolve(bool adopt)
{
    QPointer<ViewConflictBanner> self(this);
    di::ProviderContainer* container = container_;
    const QString id = conversationId_;
    // Copied before the first wait, so the view that gets saved is the one on offer when the
    // button was pressed.
    const std::optional<CompactionView> other = other_;
    // Both buttons stay off while the choice is carried out, so a second press cannot start
    // another run alongside it.
    keep_->setEnabled(false);
    adopt_->setEnabled(false);
    try {
        auto reading = container->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(reading);
        // The save comes before the removal: if it throws, the entry is still there and the choice
        // can be made again. Keeping this device's view skips the save and just drops the entry.
        if (adopt && other) {
            auto opening = container->readAsync(compactionViewStoreProvider);
            std::shared_ptr<CompactionViewStore> store = co_await std::move(opening);
            auto saving = store->save(*other);
            co_await std::move(saving);
            // Sent as soon as the view is stored, so listeners hear of it even if removing the
            // entry then fails.
            if (self)
                Q_EMIT self->adopted();
        }
        auto removing = prefs->remove(preferenceKey(id));
        co_await std::move(removing);
    } catch (...) {
        // The entry stays, so the banner comes back next time.
        if (self) {
            keep_->setEnabled(true);
            adopt_->setEnabled(true);
        }
        co_return;
    }
    if (!self)
        co_return;
    // Without a view, refresh() hides the banner.
    other_.reset();
    refresh();
    keep_->setEnabled(true);
    adopt_->setEnabled(true);
    showAppToast(
        this, adopt ? QStringLiteral("已采用对端的压缩视图") : QStringLiteral("已保留本机的压缩视图"));
    // Follows either choice, but only once the entry has been removed; a failure returns earlier
    // without it.
    Q_EMIT resolved();
}
