/*
 * Lets the user pick the theme, the accent colour and three global fonts, and stores each choice
 * at once. A choice goes into a field, refresh() shows it, and store() writes it and then
 * invalidates the matching provider. That invalidation calls the read method, which loads the
 * stored value back into the field, so the view ends on what was really kept. The fields are the
 * single source for the widgets; the widgets are never read.
 */
#include "features/settings/ui/appearance_section.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "features/settings/ui/accent_choice.h"
#include "features/settings/ui/font_picker_row.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"
#include "ui/app_toast.h"
#include "ui/chip.h"
#include "ui/flow_layout.h"
#include "ui/label.h"

#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace {

// The key does several jobs: it names the stored record, selects the font provider, indexes fonts_
// and fontRows_, and marks the font as read in noteRead(). It must therefore be unique among the
// slots.
struct FontSlot {
    QString label;
    QString key;
};

const QList<FontSlot>& fontSlots()
{
    static const QList<FontSlot> table {
        { QStringLiteral("AI 回复字体（全局）"), SettingsRepository::fontAiKey() },
        { QStringLiteral("用户消息字体（全局）"), SettingsRepository::fontUserKey() },
        { QStringLiteral("界面 UI 字体（全局）"), SettingsRepository::fontUiKey() },
    };
    return table;
}

struct ThemeChoice {
    ThemeMode mode;
    QString label;
};

const QList<ThemeChoice>& themeChoices()
{
    static const QList<ThemeChoice> choices {
        { ThemeMode::system, QStringLiteral("跟随系统") },
        { ThemeMode::light, QStringLiteral("浅色") },
        { ThemeMode::dark, QStringLiteral("深色") },
    };
    return choices;
}

ui::Label* caption(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
}

// A block of chips that wraps in a narrow pane.
QWidget* chipBlock(const QList<ui::Chip*>& chips)
{
    auto* block = new QWidget;
    auto* flow = new ui::FlowLayout(8, 8, block);
    for (ui::Chip* chip : chips)
        flow->addWidget(chip);
    return block;
}

} // namespace

// Builds the controls, then subscribes to the providers, and starts the first readings last, when
// the widgets that refresh() updates exist. The readings are not awaited and may end in any order.
AppearanceSection::AppearanceSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::palette, QStringLiteral("外观"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("AppearanceSection"));

    addChild(caption(QStringLiteral("主题")));
    QList<ui::Chip*> themeChips;
    for (const ThemeChoice& choice : themeChoices()) {
        auto* chip = new ui::Chip(choice.label);
        chip->setCheckable(true);
        chip->setObjectName(QStringLiteral("theme_") + themeModeName(choice.mode));
        // A tap on the chosen chip stores the same mode again; it never unchecks it.
        connect(chip, &QAbstractButton::clicked, this, [this, mode = choice.mode] {
            mode_ = mode;
            // The click has already toggled the checkable chip, so refresh() puts the checks right
            // from mode_. Doing it before the write shows the choice without waiting for storage.
            refresh();
            setThemeMode(mode);
        });
        themeChips_.insert(int(choice.mode), chip);
        themeChips << chip;
    }
    addChild(chipBlock(themeChips));

    addChild(caption(QStringLiteral("UI 强调色")));
    for (const AccentChoice& choice : AccentChoice::all()) {
        auto* chip = new ui::Chip(choice.label);
        chip->setCheckable(true);
        chip->setSwatch(choice.color);
        connect(chip, &QAbstractButton::clicked, this, [this, color = choice.color] {
            accent_ = color;
            refresh();
            setAccent(color);
        });
        // Appended in the order of AccentChoice::all(), because refresh() pairs chips and choices
        // by index.
        accentChips_ << chip;
    }
    addChild(chipBlock(accentChips_));

    addChild(caption(QStringLiteral("字体（默认系统字体）")));
    auto* note = new ui::Label(
        QStringLiteral("上传 ttf/otf 后复制到应用目录长期保存。会话设置里还能单独覆盖 AI / 用户字体。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary);
    addChild(note);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (const FontSlot& slot : fontSlots()) {
        auto* row = new ui::FontPickerRow(
            slot.label, std::nullopt, [this, key = slot.key](std::optional<FontRecord> font) {
                fonts_.insert(key, font);
                refresh();
                setFont(key, font);
            });
        row->setObjectName(QStringLiteral("FontRow_") + slot.key);
        fontRows_.insert(slot.key, row);
        rows->addWidget(row);
    }
    addChildLayout(rows);

    // These fire after this section's own writes and also when other code invalidates the
    // provider, so the view follows changes made elsewhere.
    container->onInvalidated(themeModeProvider, this, [this](const QString&) { readThemeMode(); });
    container->onInvalidated(accentColorProvider, this, [this](const QString&) { readAccent(); });
    for (const FontSlot& slot : fontSlots()) {
        container->onInvalidated(
            fontProviderFor(slot.key), this, [this, key = slot.key](const QString&) { readFont(key); });
    }
    refresh();
    readThemeMode();
    readAccent();
    for (const FontSlot& slot : fontSlots())
        readFont(slot.key);
}

// Copies the fields into the widgets. setChecked() does not emit clicked(), so the chips' handlers
// do not run and a refresh never causes a write.
void AppearanceSection::refresh()
{
    for (auto it = themeChips_.cbegin(); it != themeChips_.cend(); ++it)
        it.value()->setChecked(it.key() == int(mode_));
    const QList<AccentChoice>& accents = AccentChoice::all();
    for (int i = 0; i < accentChips_.size(); ++i)
        accentChips_.at(i)->setChecked(accents.at(i).matches(accent_));
    // A font that has not been read yet has no entry, and value() then gives an empty optional,
    // the same as the system font.
    for (auto it = fontRows_.cbegin(); it != fontRows_.cend(); ++it)
        it.value()->setCurrent(fonts_.value(it.key()));
}

// Called at the end of each reading, with "theme", "accent" or a font key. The state is taken
// before the insert, so loadedChanged() is sent only on the step from not loaded to loaded and not
// by later readings.
void AppearanceSection::noteRead(const QString& part)
{
    const bool was = isLoaded();
    read_.insert(part);
    refresh();
    if (!was && isLoaded())
        Q_EMIT loadedChanged();
}

QCoro::Task<void> AppearanceSection::readThemeMode()
{
    // The section can be destroyed while the reading is suspended. The guard is therefore tested
    // after the await, before a member is touched; the other read methods do the same.
    QPointer<AppearanceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    ThemeMode mode = ThemeMode::system;
    try {
        auto reading = container->readAsync(themeModeProvider);
        mode = co_await std::move(reading);
    } catch (...) {
        // An unreadable setting shows the system mode.
    }
    if (!self)
        co_return;
    self->mode_ = mode;
    self->noteRead(QStringLiteral("theme"));
}

QCoro::Task<void> AppearanceSection::readAccent()
{
    QPointer<AppearanceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    std::optional<QColor> accent;
    try {
        auto reading = container->readAsync(accentColorProvider);
        accent = co_await std::move(reading);
    } catch (...) {
        // An unreadable setting shows the default accent.
    }
    if (!self)
        co_return;
    self->accent_ = accent;
    self->noteRead(QStringLiteral("accent"));
}

// The key is taken by value so that the coroutine owns it across the await; a reference could
// outlive its string.
QCoro::Task<void> AppearanceSection::readFont(QString key)
{
    QPointer<AppearanceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    std::optional<FontRecord> font;
    try {
        auto reading = container->readAsync(fontProviderFor(key));
        const std::optional<Json> record = co_await std::move(reading);
        if (record)
            font = FontRecord::fromJson(*record);
    } catch (...) {
        // A record that cannot be read shows as the system font.
    }
    if (!self)
        co_return;
    self->fonts_.insert(key, font);
    self->noteRead(key);
}

QCoro::Task<void> AppearanceSection::setThemeMode(ThemeMode mode)
{
    return store([mode](SettingsRepository& repository) { return repository.setThemeMode(mode); },
        [](di::ProviderContainer& container) { container.invalidate(themeModeProvider); });
}

QCoro::Task<void> AppearanceSection::setAccent(std::optional<QColor> color)
{
    return store([color](SettingsRepository& repository) { return repository.setAccentColor(color); },
        [](di::ProviderContainer& container) { container.invalidate(accentColorProvider); });
}

QCoro::Task<void> AppearanceSection::setFont(QString key, std::optional<FontRecord> font)
{
    // No font becomes no record, so going back to the system font takes the same path as choosing
    // one.
    std::optional<Json> record = font ? std::optional<Json>(font->toJson()) : std::nullopt;
    return store(
        [key, record](SettingsRepository& repository) { return repository.saveFontRecord(key, record); },
        [key](di::ProviderContainer& container) { container.invalidate(fontProviderFor(key)); });
}

// The common path of the three setters. The container is guarded apart from the section: if the
// section closes during the write, the provider is still invalidated. After a failed write the
// reading that follows brings the previously stored choice back into view.
QCoro::Task<void> AppearanceSection::store(Write write, Reread reread)
{
    QPointer<AppearanceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    std::exception_ptr failure;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        // The shared pointer is held in the coroutine, which keeps the repository alive until the
        // write has ended.
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto storing = write(*repository);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The root view reads the stored choice again, whatever the write did.
    if (container)
        reread(*container);
    if (!self)
        co_return;
    if (failure)
        showAppToast(self, QStringLiteral("保存失败：") + errorText(failure), std::chrono::seconds(5), true);
    // Sent after a failed write too, so it means that the attempt is over and not that the value
    // was stored.
    Q_EMIT self->writeFinished();
}
