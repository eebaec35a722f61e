/*
 * Lets the user pick an AI service, enter its key, try it and save it. The handlers change plain
 * state (chosen service, consents, loaded and busy flags) and then call refresh(), which derives
 * the visible and enabled state of the widgets from it. Consent and stored settings arrive
 * asynchronously, and the test and save buttons wait for the settings. Coroutines that touch the
 * section after a wait hold a guarded pointer to it and test it first, because the page can be
 * closed at any wait.
 */
#include "features/settings/ui/api_key_section.h"

#include "ai/ai_service_config.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/privacy_consent_provider.h"
#include "features/compliance/ui/update_privacy_consent.h"
#include "features/settings/ui/api_connection_test.h"
#include "features/settings/ui/api_service_option.h"
#include "features/settings/ui/api_tutorial_screen.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/chip.h"
#include "ui/flow_layout.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/text_field.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

ApiKeySection::ApiKeySection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::key, QStringLiteral("AI 服务"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("ApiKeySection"));
    // Read once: a section keeps the consent rule, the tutorial wording and the footnote it was
    // built with.
    const PlatformComplianceConfig compliance = container->read(platformComplianceProvider);
    perRecipientConsent_ = compliance.perRecipientConsent;

    // The way to the tutorial.
    auto* tutorialCard = new ui::Card;
    tutorialCard->setPadding(0);
    tutorial_ = compliance.showTutorialLinks
        ? new ui::ListRow(ui::Icon::book, QStringLiteral("还没有 API Key？点这里看注册教程"),
            QStringLiteral("四步注册、实名、创建 Key、充值，附截图"))
        : new ui::ListRow(ui::Icon::book, QStringLiteral("API Key 配置说明"),
            QStringLiteral("使用已有 API Key 连接 DeepSeek"));
    tutorial_->setObjectName(QStringLiteral("ApiTutorialEntry"));
    tutorial_->setIconRole(ui::ColorRole::primary);
    tutorial_->setClickable(true);
    connect(tutorial_, &ui::ListRow::clicked, this, &ApiKeySection::openTutorial);
    tutorialCard->column()->addWidget(tutorial_);
    addChild(tutorialCard);

    // The service: three choices fit on one line, so they are chips rather than a list that
    // has to be opened first.
    auto* serviceRow = new QVBoxLayout;
    serviceRow->setSpacing(8);
    serviceRow->addWidget(
        new ui::Label(QStringLiteral("服务商"), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    // The chips wrap to the pane's width: in the narrow settings pane the long last choice
    // takes a line of its own, and the row never asks for more width than the pane has.
    auto* chipRow = new ui::FlowLayout(8, 8);
    group_ = new QButtonGroup(this);
    // With an exclusive group, checking one chip unchecks the previous one, and a click on the
    // checked chip leaves it checked.
    group_->setExclusive(true);
    for (const ApiServiceOption& option : ApiServiceOption::all()) {
        auto* chip = new ui::Chip(option.label);
        chip->setCheckable(true);
        chip->setObjectName(QStringLiteral("service_") + option.id);
        group_->addButton(chip);
        chips_.insert(option.id, chip);
        chipRow->addWidget(chip);
        // Uses clicked rather than toggled, so the setChecked() in refresh() does not come back
        // into chooseService(). The id is copied into the handler, which outlives the loop.
        connect(chip, &QAbstractButton::clicked, this, [this, id = option.id] { chooseService(id); });
    }
    serviceRow->addLayout(chipRow);
    addChildLayout(serviceRow);

    // The consent banner, shown only while the chosen service's recipient is not allowed.
    consentBanner_ = new ui::Card;
    auto* banner = static_cast<ui::Card*>(consentBanner_);
    banner->setTone(ui::Card::Tone::soft);
    banner->setObjectName(QStringLiteral("ApiConsentBanner"));
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setSpacing(12);
    bannerRow->addWidget(new ui::IconView(ui::Icon::shield, ui::ColorRole::primary, 20), 0, Qt::AlignTop);
    consentText_ = new ui::Label(QString(), ui::TextStyle::bodySmall);
    consentText_->setWordWrap(true);
    bannerRow->addWidget(consentText_, 1);
    consentButton_ = new ui::Button(QStringLiteral("授权"), ui::Button::Kind::tonal);
    consentButton_->setSize(ui::Button::Size::small);
    connect(consentButton_, &QAbstractButton::clicked, this, [this] { requestConsent(); });
    bannerRow->addWidget(consentButton_, 0, Qt::AlignVCenter);
    banner->column()->addLayout(bannerRow);
    addChild(consentBanner_);

    url_ = new ui::TextField(QStringLiteral("API 地址（到 /v1 即可）"));
    url_->setObjectName(QStringLiteral("ApiUrlField"));
    url_->setPlaceholder(exampleCustomEndpointUrl());
    url_->setLeadingIcon(ui::Icon::link);
    addChild(url_);

    key_ = new ui::TextField(QStringLiteral("API Key"));
    key_->setObjectName(QStringLiteral("ApiKeyField"));
    key_->setPlaceholder(QStringLiteral("sk-…"));
    key_->setLeadingIcon(ui::Icon::key);
    key_->setPassword(true);
    // A key is not prose: no spell or dash substitution, no input method suggestions, and it
    // never goes to a list of recent inputs.
    key_->lineEdit()->setInputMethodHints(
        Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    addChild(key_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    test_ = new ui::Button(QStringLiteral("测试"), ui::Button::Kind::outlined);
    test_->setIcon(ui::Icon::sync);
    save_ = new ui::Button(QStringLiteral("保存"), ui::Button::Kind::filled);
    save_->setIcon(ui::Icon::save);
    test_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(test_, 1);
    buttons->addWidget(save_, 1);
    connect(test_, &QAbstractButton::clicked, this, [this] { testConnection(); });
    // The save button stays usable without consent; the click then asks for consent instead of
    // saving. Saving does not follow by itself, the user presses again.
    connect(save_, &QAbstractButton::clicked, this, [this] {
        if (hasConsent())
            save();
        else
            requestConsent();
    });
    // Enter is stricter than the button: without consent, or while the button is disabled, it does
    // nothing and opens no consent request.
    connect(key_, &ui::TextField::submitted, this, [this] {
        if (hasConsent() && save_->isEnabled())
            save();
    });
    addChildLayout(buttons);

    footnote_ = new ui::Label(compliance.useKeychain
            ? QStringLiteral("只需一个服务：密钥使用系统钥匙串加密保存于本机。")
            : QStringLiteral("只需一个服务：DS 官方保留深度思考/联网搜索/余额；其他 OpenAI "
                             "兼容服务自动识别模型。密钥只存本机。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary);
    footnote_->setWordWrap(true);
    addChild(footnote_);

    if (perRecipientConsent_) {
        // Both recipients are watched, since the choice can change at any time. When either
        // consent is invalidated, here or on another page, both are read again.
        for (const DataRecipient recipient :
            { DataRecipient(DataRecipient::deepSeek), DataRecipient(DataRecipient::customAiEndpoint) }) {
            container->onInvalidated(
                privacyConsentProvider(recipient), this, [this](const QString&) { readConsent(); });
        }
        // Must come after the widgets are built: the coroutine starts at once and may reach
        // refresh() before it returns.
        readConsent();
    }
    // Puts the widgets in a consistent state first; load() calls refresh() again once the stored
    // settings are in.
    refresh();
    load();
}

bool ApiKeySection::hasConsent() const
{
    // Where the platform asks for no consent per recipient, the section behaves as if it were
    // given, and the banner stays hidden.
    if (!perRecipientConsent_)
        return true;
    // A recipient not yet read counts as not allowed, so the fields stay locked until
    // readConsent() has finished.
    return consent_.value(ApiServiceOption::byId(serviceId_).recipient().value(), false);
}

void ApiKeySection::chooseService(const QString& id)
{
    // Takes the id from the option found, so serviceId_ names a listed option. The typed key and
    // address stay in their fields; a hidden address is not used by the test or by save().
    serviceId_ = ApiServiceOption::byId(id).id;
    refresh();
}

QCoro::Task<void> ApiKeySection::load()
{
    QPointer<ApiKeySection> self(this);
    di::ProviderContainer* container = container_;
    std::optional<AiServiceConfig> config;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        config = repository->loadAiServiceConfig();
    } catch (...) {
        // Unreadable settings: the fields stay empty for the user to fill.
    }
    // Once loaded, another load changes nothing, so it cannot overwrite what the user has typed
    // since.
    if (!self || self->loaded_)
        co_return;
    if (config) {
        const ApiServiceOption& option = ApiServiceOption::forConfig(*config);
        self->serviceId_ = option.id;
        self->key_->setText(config->apiKey);
        self->url_->setText(config->baseUrl);
    }
    // Set even when reading failed or nothing was stored; otherwise the buttons would stay
    // disabled and no service could ever be entered.
    self->loaded_ = true;
    self->refresh();
    Q_EMIT self->loadedChanged();
}

QCoro::Task<void> ApiKeySection::readConsent()
{
    QPointer<ApiKeySection> self(this);
    di::ProviderContainer* container = container_;
    // Collected in a local map and swapped in whole at the end, so refresh() never sees one
    // recipient updated and the other not.
    QHash<int, bool> consent;
    for (const DataRecipient recipient :
        { DataRecipient(DataRecipient::deepSeek), DataRecipient(DataRecipient::customAiEndpoint) }) {
        bool allowed = false;
        try {
            auto reading = container->readAsync(privacyConsentProvider(recipient));
            allowed = co_await std::move(reading);
        } catch (...) {
            // A consent that cannot be read is treated as refused.
            allowed = false;
        }
        if (!self)
            co_return;
        consent.insert(recipient.value(), allowed);
    }
    self->consent_ = consent;
    self->refresh();
}

void ApiKeySection::refresh()
{
    const ApiServiceOption& option = ApiServiceOption::byId(serviceId_);
    // Needed when the choice comes from the stored settings rather than from a click.
    if (ui::Chip* chip = chips_.value(option.id); chip && !chip->isChecked())
        chip->setChecked(true);
    const bool consent = hasConsent();
    consentBanner_->setVisible(!consent);
    consentText_->setText(QStringLiteral("请先授权向「") + option.recipient().label()
        + QStringLiteral("」发送数据后再配置与测试 API Key。"));
    consentButton_->setEnabled(!requestingConsent_);
    url_->setVisible(option.isCustom());
    url_->setEnabled(consent);
    key_->setEnabled(consent);
    test_->setBusy(testing_);
    // During a test the button's state is left to setBusy(). Otherwise testing needs both consent
    // and loaded settings.
    if (!testing_)
        test_->setEnabled(consent && loaded_);
    save_->setBusy(saving_);
    // Consent is left out here on purpose of the click handler, which asks for it when it is
    // missing.
    if (!saving_)
        save_->setEnabled(loaded_);
}

void ApiKeySection::openTutorial()
{
    ApiTutorialScreen::push(this, container_);
}

QCoro::Task<void> ApiKeySection::testConnection()
{
    QPointer<ApiKeySection> self(this);
    di::ProviderContainer* container = container_;
    if (testing_)
        co_return;
    // The option, address and key are copied before the first wait, so typing or switching the
    // service during the test does not change what is tested.
    const ApiServiceOption option = ApiServiceOption::byId(serviceId_);
    const QString address = url_->text().trimmed();
    if (option.isCustom()) {
        const QString problem = validateCustomEndpointUrl(address);
        if (!problem.isEmpty()) {
            showAppToast(this, problem, 5s, true);
            // A test refused before any request still ends with testFinished, so a listener gets
            // its signal in this case too.
            Q_EMIT testFinished();
            co_return;
        }
    }
    const QString key = key_->text().trimmed();
    if (key.isEmpty()) {
        showAppToast(this, QStringLiteral("请先填写 API Key"), 5s, true);
        Q_EMIT testFinished();
        co_return;
    }
    std::shared_ptr<SettingsRepository> repository;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        repository = co_await std::move(reading);
    } catch (...) {
        // Without the settings the test stops below with the consent hint.
    }
    if (!self)
        co_return;
    const PlatformComplianceConfig compliance = container->read(platformComplianceProvider);
    // Asks the repository itself rather than consent_, which is a copy and may lag behind. No
    // request is sent to a service whose recipient is not allowed.
    if (!repository || !repository->isDataRecipientAllowed(option.recipient(), compliance)) {
        showAppToast(self,
            QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 ") + option.recipient().label()
                + QStringLiteral("。"),
            5s, true);
        Q_EMIT self->testFinished();
        co_return;
    }
    self->testing_ = true;
    self->refresh();

    // Filled from the fields and never stored, so a key can be tried before it replaces the saved
    // one.
    AiServiceConfig trial;
    trial.baseUrl = option.isCustom() ? address : option.defaultBaseUrl;
    trial.apiKey = key;
    trial.serviceName = option.label;
    std::optional<QString> message;
    std::exception_ptr failure;
    try {
        const AiClientEnvironment environment = container->read(aiClientEnvironmentProvider);
        auto testing = testApiServiceConnection(trial, environment);
        message = co_await std::move(testing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Three outcomes: an exception, a text from the test that explains the failure, or no text,
    // which means success.
    if (failure)
        showAppToast(self, QStringLiteral("测试失败：") + errorText(failure), 5s, true);
    else if (message)
        showAppToast(self, *message, 6s, true);
    else
        showAppToast(self, QStringLiteral("✓ 连接正常，API Key 有效"), 6s);
    self->testing_ = false;
    self->refresh();
    Q_EMIT self->testFinished();
}

QCoro::Task<void> ApiKeySection::save()
{
    QPointer<ApiKeySection> self(this);
    di::ProviderContainer* container = container_;
    // The flag is set below before the first wait, so a second press during a save returns here
    // and writes nothing.
    if (saving_)
        co_return;
    const ApiServiceOption option = ApiServiceOption::byId(serviceId_);
    const QString address = url_->text().trimmed();
    if (option.isCustom()) {
        const QString problem = validateCustomEndpointUrl(address);
        if (!problem.isEmpty()) {
            url_->setError(problem);
            showAppToast(this, problem, 5s, true);
            Q_EMIT saveFinished();
            co_return;
        }
    }
    // Clears the mark left by an earlier refused address, which would otherwise stay beside a
    // valid one.
    url_->setError(QString());
    AiServiceConfig config;
    // For a service with a fixed address the field is ignored, even if it still holds an address
    // typed earlier.
    config.baseUrl = option.isCustom() ? address : option.defaultBaseUrl;
    config.apiKey = key_->text().trimmed();
    config.serviceName = option.label;
    saving_ = true;
    refresh();
    std::exception_ptr failure;
    try {
        auto saving = saveApiService(container, config);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // What the user typed stays in the fields, so a second try needs no retyping.
        self->saving_ = false;
        self->refresh();
        showAppToast(self, QStringLiteral("保存失败：") + errorText(failure), 8s, true);
        Q_EMIT self->saveFinished();
        co_return;
    }
    // Runs after the service is stored and before success is shown, and the button stays busy
    // meanwhile. It swallows its own failures, so a model that could not be moved does not turn a
    // good save into an error.
    auto realigning = self->realignDefaultModel();
    co_await std::move(realigning);
    if (!self)
        co_return;
    self->saving_ = false;
    self->refresh();
    showAppToast(self, QStringLiteral("已保存：") + option.label + QStringLiteral("。模型列表会自动更新"));
    Q_EMIT self->saveFinished();
}

QCoro::Task<void> ApiKeySection::realignDefaultModel()
{
    di::ProviderContainer* container = container_;
    // Members are read only before the first wait. Afterwards the work depends on the container
    // alone, so it can finish even if the section is closed.
    QPointer<di::ProviderContainer> guard(container);
    try {
        auto listing = container->readAsync(modelCatalogProvider);
        const QList<ModelInfo> models = co_await std::move(listing);
        if (!guard)
            co_return;
        auto current = container->readAsync(globalModelProvider);
        const QString model = co_await std::move(current);
        // An empty catalogue gives nothing to choose from, so the current model is kept.
        if (!guard || models.isEmpty())
            co_return;
        // A model the service offers is left alone. With a catalogue of a and b, the model b
        // stays, while c is replaced by a, the first entry.
        for (const ModelInfo& info : models) {
            if (info.id == model)
                co_return;
        }
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto storing = repository->setGlobalModel(models.front().id);
        co_await std::move(storing);
        if (!guard)
            co_return;
        // Invalidated only after the write, so that the next read of the model and of the AI
        // provider finds the new value.
        guard->invalidate(globalModelProvider);
        guard->invalidate(aiProviderProvider);
    } catch (...) {
        // The service is saved; a default model that could not be moved keeps the old one.
    }
}

QCoro::Task<void> ApiKeySection::requestConsent()
{
    QPointer<ApiKeySection> self(this);
    if (requestingConsent_)
        co_return;
    // Set before the wait: it disables the consent button and stops a second request while one is
    // open.
    requestingConsent_ = true;
    refresh();
    // Fixed before the wait, so switching the service meanwhile does not change whom the consent
    // is for.
    const DataRecipient recipient = ApiServiceOption::byId(serviceId_).recipient();
    auto updating = updatePrivacyConsent(this, container_, recipient, true);
    co_await std::move(updating);
    if (!self)
        co_return;
    self->requestingConsent_ = false;
    self->refresh();
    // Reads the stored consents instead of assuming a yes; after a refusal the banner therefore
    // stays.
    self->readConsent();
}
