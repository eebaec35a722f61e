#pragma once

#include "features/settings/ui/settings_section.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class Chip;
class Label;
class ListRow;
class TextField;
} // namespace ui
class QButtonGroup;

// The block "AI 服务" of the global settings: which one AI service the whole app talks to
// (DeepSeek, SiliconFlow or any OpenAI-compatible address), its API key, a connection test and
// saving. The fields are filled once from the stored configuration; only "保存" writes, and the
// key goes only to the secret store. Where the edition asks for per-recipient consent, nothing
// can be tested or saved until the chosen service's recipient is allowed.
class ApiKeySection : public SettingsSection {
    Q_OBJECT
public:
    explicit ApiKeySection(di::ProviderContainer* container, QWidget* parent = nullptr);

    QString serviceId() const { return serviceId_; }
    // Chooses a service as its chip does; nothing is saved and the fields keep their text.
    void chooseService(const QString& id);

    QCoro::Task<void> testConnection();
    QCoro::Task<void> save();
    QCoro::Task<void> requestConsent();

    bool isLoaded() const { return loaded_; }
    bool isTesting() const { return testing_; }
    bool hasConsent() const;

    ui::ListRow* tutorialCard() const { return tutorial_; }
    ui::Chip* serviceChip(const QString& id) const { return chips_.value(id); }
    QWidget* consentBanner() const { return consentBanner_; }
    ui::Button* consentButton() const { return consentButton_; }
    ui::TextField* urlField() const { return url_; }
    ui::TextField* keyField() const { return key_; }
    ui::Button* testButton() const { return test_; }
    ui::Button* saveButton() const { return save_; }
    ui::Label* footnote() const { return footnote_; }

Q_SIGNALS:
    void loadedChanged();
    // A test, save or consent request has ended, whatever its outcome.
    void testFinished();
    void saveFinished();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> readConsent();
    QCoro::Task<void> realignDefaultModel();
    void openTutorial();
    void refresh();

    di::ProviderContainer* container_;
    QString serviceId_ = QStringLiteral("deepseek");
    bool loaded_ = false;
    bool testing_ = false;
    bool saving_ = false;
    bool requestingConsent_ = false;
    QHash<int, bool> consent_; // by DataRecipient value
    bool perRecipientConsent_ = false;

    ui::ListRow* tutorial_;
    QButtonGroup* group_;
    QHash<QString, ui::Chip*> chips_;
    QWidget* consentBanner_;
    ui::Label* consentText_;
    ui::Button* consentButton_;
    ui::TextField* url_;
    ui::TextField* key_;
    ui::Button* test_;
    ui::Button* save_;
    ui::Label* footnote_;
};
