/*
 * Turns the stored AI service settings into clients, a model list, a balance and a key state.
 * _buildProviderForModel picks the DeepSeek or the generic client and attaches a consent hook.
 * aiProviderProvider settles the default model, for another service against modelCatalogProvider,
 * and aiProviderForModelProvider puts a cache of clients per model around the result. What a
 * provider watches decides when it is rebuilt, so a change travels from the repository down to the
 * clients. saveApiService stores first and invalidates afterwards, so that the rebuilt providers
 * read the new settings.
 */
#include "providers/ai_providers.h"

#include "ai/ai_service_config.h"
#include "ai/deepseek_provider.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "ai/model_catalog.h"
#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "providers/settings_providers.h"
#include "settings/settings_repository.h"

#include <QPointer>

#include <stdexcept>

namespace {

// Consent is looked up by this recipient. All services other than DeepSeek share customAiEndpoint,
// whatever their address.
DataRecipient recipientFor(const AiServiceConfig& config)
{
    return config.isDeepSeek() ? DataRecipient(DataRecipient::deepSeek)
                               : DataRecipient(DataRecipient::customAiEndpoint);
}

// A name of blanks counts as no name: "  " trims to empty and the base address is shown instead.
QString displayNameOf(const AiServiceConfig& config)
{
    const QString name = config.serviceName.trimmed();
    return name.isEmpty() ? config.normalizedBaseUrl() : name;
}

// Watches through the caller's ref, so the provider that calls this is the one that comes to
// depend on the repository.
QCoro::Task<std::shared_ptr<SettingsRepository>> repositoryOf(di::Ref ref)
{
    auto reading = ref.watchAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
    co_return repository;
}

} // namespace

AuthorizationCheck _aiAuthorizationCheck(std::shared_ptr<SettingsRepository> repository,
    const PlatformComplianceConfig& compliance, const AiServiceConfig& config)
{
    // The recipient is fixed when the hook is made; the consent is asked at every request, so a
    // client built before the consent was withdrawn is refused too.
    const DataRecipient recipient = recipientFor(config);
    // The captures are copies: the hook shares ownership of the repository and keeps its own
    // compliance record, so it stays usable for as long as a client holds it. No value means the
    // request may go ahead; a text means refusal.
    return [repository, compliance, recipient]() -> std::optional<QString> {
        if (repository->isDataRecipientAllowed(recipient, compliance))
            return std::nullopt;
        return recipient.permissionRequired();
    };
}

// Reads the configuration once, so the client keeps this key, address and model until another is
// built. Only the consent stays live, through the hook.
std::shared_ptr<AiProvider> _buildProviderForModel(std::shared_ptr<SettingsRepository> repository,
    const PlatformComplianceConfig& compliance, const QString& modelId,
    const AiClientEnvironment& environment)
{
    const AiServiceConfig config = repository->loadAiServiceConfig();
    AuthorizationCheck hook = _aiAuthorizationCheck(repository, compliance, config);
    const QString trimmed = modelId.trimmed();
    QString model
        = ModelCatalog::canonicalize(trimmed.isEmpty() ? SettingsRepository::defaultModelId() : trimmed);
    // Another service may not know the requested id, so one missing from its cached list gives way
    // to the first cached id: with m1 and m2 cached, a request for m3 gets m1. An empty cache
    // proves nothing, and the requested id goes through.
    if (!config.isDeepSeek()) {
        const QStringList cached = repository->cachedCustomModels();
        if (!cached.isEmpty() && !cached.contains(model))
            model = ModelCatalog::canonicalize(cached.first());
    }
    if (config.isDeepSeek()) {
        DeepSeekProviderOptions options;
        options.model = model;
        options.authorizationCheck = std::move(hook);
        options.baseUrl = environment.deepSeekBaseUrl;
        return std::make_shared<DeepSeekProvider>(config.apiKey, options, environment.timeouts);
    }
    GenericOpenAiCompatibleProviderOptions options;
    options.authorizationCheck = std::move(hook);
    return std::make_shared<GenericOpenAiCompatibleProvider>(config.apiKey, config.normalizedBaseUrl(), model,
        displayNameOf(config), options, environment.timeouts);
}

const di::Provider<AiClientEnvironment> aiClientEnvironmentProvider(
    "aiClientEnvironmentProvider", [](di::Ref) {
        return AiClientEnvironment { DeepSeekProvider::officialBaseUrl(), {} };
    });

// Prefers a list fetched now and falls back to the ids cached by an earlier fetch. DeepSeek ids go
// through ModelCatalog::merge, those of another service through fromRemoteOnly.
const di::AsyncProvider<QList<ModelInfo>> modelCatalogProvider(
    "modelCatalogProvider", [](di::Ref ref) -> QCoro::Task<QList<ModelInfo>> {
        std::shared_ptr<SettingsRepository> repository = co_await repositoryOf(ref);
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        // Read through the container rather than watched: the environment is not one of the inputs
        // that rebuild this list.
        const AiClientEnvironment environment = ref.container().read(aiClientEnvironmentProvider);
        const AiServiceConfig config = repository->loadAiServiceConfig();
        AuthorizationCheck hook = _aiAuthorizationCheck(repository, compliance, config);
        // The hook is asked here as well, so that without consent no client is even made. A
        // missing key also leaves only the cached ids, for either kind of service.
        const bool mayAsk = !hook().has_value() && !config.apiKey.isEmpty();

        if (config.isDeepSeek()) {
            // Loaded before the request, so a fallback is in place however the request ends.
            QStringList ids = repository->cachedDeepSeekModels();
            if (mayAsk) {
                try {
                    DeepSeekProviderOptions options;
                    options.authorizationCheck = hook;
                    options.baseUrl = environment.deepSeekBaseUrl;
                    DeepSeekProvider client(config.apiKey, options, environment.timeouts);
                    auto fetching = client.fetchModels();
                    const QStringList fetched = co_await std::move(fetching);
                    // An empty answer is treated like a failed one: it neither overwrites the
                    // cache nor replaces the ids. The ids change only after storing has finished,
                    // so an exception from either step leaves the cached ones in use.
                    if (!fetched.isEmpty()) {
                        auto storing = repository->setCachedDeepSeekModels(fetched);
                        co_await std::move(storing);
                        ids = fetched;
                    }
                } catch (...) {
                    // The live list is a bonus: the cached ids serve when it fails.
                }
            }
            co_return ModelCatalog::merge(ids);
        }

        if (mayAsk) {
            try {
                GenericOpenAiCompatibleProviderOptions options;
                options.authorizationCheck = hook;
                // The client is built with a model name, but this one exists only to fetch the
                // list, so a fixed text stands in its place.
                GenericOpenAiCompatibleProvider client(config.apiKey, config.normalizedBaseUrl(),
                    QStringLiteral("model-list"), displayNameOf(config), options, environment.timeouts);
                auto fetching = client.fetchModels();
                const QStringList fetched = co_await std::move(fetching);
                if (!fetched.isEmpty()) {
                    auto storing = repository->setCachedCustomModels(fetched);
                    co_await std::move(storing);
                    co_return ModelCatalog::fromRemoteOnly(fetched);
                }
            } catch (...) {
                // The live list is a bonus: the cached ids below serve when it fails.
            }
        }
        // Reached without consent or key, after a failure and after an empty answer alike. The
        // cache may be empty too, which aiProviderProvider allows for.
        co_return ModelCatalog::fromRemoteOnly(repository->cachedCustomModels());
    });

const di::AsyncProvider<std::shared_ptr<AiProvider>> aiProviderProvider(
    "aiProviderProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<AiProvider>> {
        std::shared_ptr<SettingsRepository> repository = co_await repositoryOf(ref);
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        const AiClientEnvironment environment = ref.container().read(aiClientEnvironmentProvider);
        auto readingModel = ref.watchAsync(globalModelProvider);
        const QString globalModel = co_await std::move(readingModel);
        QString model = ModelCatalog::canonicalize(globalModel);
        // Only another service waits for the catalogue, which can mean a network request. A
        // DeepSeek client is built without it and does not depend on it.
        if (!repository->loadAiServiceConfig().isDeepSeek()) {
            auto readingCatalog = ref.watchAsync(modelCatalogProvider);
            const QList<ModelInfo> catalog = co_await std::move(readingCatalog);
            const bool offered = std::any_of(
                catalog.begin(), catalog.end(), [&](const ModelInfo& info) { return info.id == model; });
            // A default model the service does not offer is replaced for this client only; the
            // stored choice stays. With a catalogue of m1 and m2, a saved m3 becomes m1. An empty
            // catalogue says nothing about the model, so it is kept.
            if (!catalog.isEmpty() && !offered)
                model = catalog.first().id;
        }
        co_return _buildProviderForModel(repository, compliance, model, environment);
    });

AiProviderForModel::AiProviderForModel(std::shared_ptr<AiProvider> defaultClient, Build build)
    : m_defaultClient(std::move(defaultClient))
    , m_build(std::move(build))
{
}

// Makes a client on the first request for an id and hands out the same one afterwards. The key is
// the id exactly as given, before trimming or canonicalising, so two spellings of one model get
// separate clients. If the build throws, nothing is stored and the next call tries again.
std::shared_ptr<AiProvider> AiProviderForModel::get(const QString& modelId)
{
    if (!m_build)
        return m_defaultClient;
    auto found = m_members.constFind(modelId);
    if (found != m_members.constEnd())
        return found.value();
    std::shared_ptr<AiProvider> client = m_build(modelId);
    m_members.insert(modelId, client);
    return client;
}

const di::AsyncProvider<std::shared_ptr<AiProviderForModel>> aiProviderForModelProvider(
    "aiProviderForModelProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<AiProviderForModel>> {
        std::shared_ptr<SettingsRepository> repository = co_await repositoryOf(ref);
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        const AiClientEnvironment environment = ref.container().read(aiClientEnvironmentProvider);
        // Every member goes with the default client: a saved configuration, a consent change or
        // a new default model rebuilds them all.
        auto readingDefault = ref.watchAsync(aiProviderProvider);
        std::shared_ptr<AiProvider> defaultClient = co_await std::move(readingDefault);
        AiProviderForModel::Build build;
        // Another service has one model for every conversation: the default client's.
        if (repository->loadAiServiceConfig().isDeepSeek()) {
            // Captured by value because the function outlives this coroutine: the family calls it
            // whenever a new id is asked for.
            build = [repository, compliance, environment](const QString& modelId) {
                return _buildProviderForModel(repository, compliance, modelId, environment);
            };
        }
        co_return std::make_shared<AiProviderForModel>(defaultClient, build);
    });

// The id is taken by value because it is used after the wait, when a caller's string might be
// gone.
QCoro::Task<std::shared_ptr<AiProvider>> aiProviderForModel(di::ProviderContainer* container, QString modelId)
{
    auto reading = container->readAsync(aiProviderForModelProvider);
    std::shared_ptr<AiProviderForModel> family = co_await std::move(reading);
    co_return family->get(modelId);
}

const di::AsyncProvider<std::optional<AccountBalance>> balanceProvider(
    "balanceProvider", [](di::Ref ref) -> QCoro::Task<std::optional<AccountBalance>> {
        auto readingClient = ref.watchAsync(aiProviderProvider);
        std::shared_ptr<AiProvider> client = co_await std::move(readingClient);
        auto deepSeek = std::dynamic_pointer_cast<DeepSeekProvider>(client);
        // The cast tells the services apart: only a DeepSeek client can report a balance.
        if (!deepSeek)
            co_return std::nullopt;
        std::shared_ptr<SettingsRepository> repository = co_await repositoryOf(ref);
        const PlatformComplianceConfig compliance = ref.watch(platformComplianceProvider);
        // Checked before the request, so none is made without consent or key. A failing request is
        // not caught here, unlike in the catalogue: the error becomes this provider's result.
        if (!repository->isDataRecipientAllowed(DataRecipient::deepSeek, compliance)
            || repository->loadAiServiceConfig().apiKey.isEmpty())
            co_return std::nullopt;
        auto fetching = deepSeek->fetchBalance();
        AccountBalance balance = co_await std::move(fetching);
        co_return balance;
    });

const di::AsyncProvider<bool> apiKeyConfiguredProvider(
    "apiKeyConfiguredProvider", [](di::Ref ref) -> QCoro::Task<bool> {
        auto reading = ref.watchAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        co_return repository->isApiKeyConfigured();
    });

QCoro::Task<void> saveApiService(di::ProviderContainer* container, AiServiceConfig config)
{
    // The container can be destroyed during the waits below; the guard then turns null and there
    // is nothing left to invalidate.
    QPointer<di::ProviderContainer> guard(container);
    auto reading = container->readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
    auto saving = repository->saveAiServiceConfig(config);
    const bool persisted = co_await std::move(saving);
    // Runs even when persisted is false, since the key has changed by then; an exception from
    // saving skips it. aiProviderForModelProvider is not listed because it watches
    // aiProviderProvider and goes with it.
    if (guard) {
        guard->invalidate(aiProviderProvider);
        guard->invalidate(apiKeyConfiguredProvider);
        guard->invalidate(modelCatalogProvider);
        guard->invalidate(balanceProvider);
    }
    // The key is in the secret store, but the address or name did not reach the disk: the
    // caller must not tell the user that everything was saved.
    if (!persisted)
        throw std::runtime_error("设置文件写入失败，API 地址或服务名称未能保存");
}
