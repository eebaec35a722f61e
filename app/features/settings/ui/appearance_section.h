#pragma once

#include "core/files/font_record.h"
#include "features/settings/ui/settings_section.h"
#include "settings/theme_mode.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace di {
class ProviderContainer;
}
class SettingsRepository;
namespace ui {
class Chip;
class FontPickerRow;
} // namespace ui

// The block "外观" of the global settings: theme mode, accent colour and the three global fonts
// (AI replies, user messages, the interface). Every choice is stored at once; the root view and
// the chat screens follow it as soon as the provider that serves it is read again.
class AppearanceSection : public SettingsSection {
    Q_OBJECT
public:
    explicit AppearanceSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<void> setAccent(std::optional<QColor> color);
    // `key` is one of the three font keys; none returns to the system font.
    QCoro::Task<void> setFont(QString key, std::optional<FontRecord> font);

    // The stored values have been read at least once.
    bool isLoaded() const { return read_.size() >= 5; }
    ui::Chip* themeChip(ThemeMode mode) const { return themeChips_.value(int(mode)); }
    // In the order of AccentChoice::all().
    const QList<ui::Chip*>& accentChips() const { return accentChips_; }
    // By preference key.
    ui::FontPickerRow* fontRow(const QString& key) const { return fontRows_.value(key); }

Q_SIGNALS:
    void loadedChanged();
    // A choice has been stored (or failed to be) and its provider invalidated.
    void writeFinished();

private:
    // Stores one choice with `write`, then has its provider read again through `reread`; a
    // failure is a toast.
    using Write = std::function<QCoro::Task<bool>(SettingsRepository&)>;
    using Reread = std::function<void(di::ProviderContainer&)>;
    QCoro::Task<void> store(Write write, Reread reread);
    QCoro::Task<void> readThemeMode();
    QCoro::Task<void> readAccent();
    QCoro::Task<void> readFont(QString key);
    void noteRead(const QString& part);
    void refresh();

    di::ProviderContainer* container_;
    ThemeMode mode_ = ThemeMode::system;
    std::optional<QColor> accent_;
    QHash<QString, std::optional<FontRecord>> fonts_;
    QSet<QString> read_;
    QHash<int, ui::Chip*> themeChips_;
    QList<ui::Chip*> accentChips_;
    QHash<QString, ui::FontPickerRow*> fontRows_;
};
