#pragma once

#include "ai/account_balance.h"
#include "ai/ai_http_client.h"
#include "ai/ai_provider.h"
#include "ai/ai_service_config.h"
#include "ai/ai_timeouts.h"
#include "ai/model_info.h"
#include "base/di/provider.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace di {
class ProviderContainer;
}
class SettingsRepository;
struct AiServiceConfig;
struct PlatformComplianceConfig;

// Which AI client serves a call. Every provider here is rebuilt on its next read after one of
// its inputs (settings repository, compliance record, default model, catalogue) was invalidated;
// a call already running keeps the client it started with.
//
// Invalidate after:
//   saving the AI service settings or changing an AI recipient's consent ->
//     aiProviderProvider, modelCatalogProvider, balanceProvider (and apiKeyConfiguredProvider)
//   choosing a default model -> globalModelProvider, aiProviderProvider
//   refreshing the balance tile -> balanceProvider

// The client for the default model.
extern const di::AsyncProvider<std::shared_ptr<AiProvider>> aiProviderProvider;

// The clients for named models, one per model id, all dropped with aiProviderProvider. Read a
// member with aiProviderForModel().
class AiProviderForModel {
public:
    // `build` makes a member's client; nullptr means every member is the default client.
    using Build = std::function<std::shared_ptr<AiProvider>(const QString& modelId)>;
    AiProviderForModel(std::shared_ptr<AiProvider> defaultClient, Build build);
    std::shared_ptr<AiProvider> get(const QString& modelId);

private:
    std::shared_ptr<AiProvider> m_defaultClient;
    Build m_build;
    QHash<QString, std::shared_ptr<AiProvider>> m_members;
};
extern const di::AsyncProvider<std::shared_ptr<AiProviderForModel>> aiProviderForModelProvider;
QCoro::Task<std::shared_ptr<AiProvider>> aiProviderForModel(
    di::ProviderContainer* container, QString modelId);

// The models offered in model pickers.
extern const di::AsyncProvider<QList<ModelInfo>> modelCatalogProvider;
// The DeepSeek account balance, or nothing (another service, no consent, no key).
extern const di::AsyncProvider<std::optional<AccountBalance>> balanceProvider;

// Where the clients connect and how long they wait: the official address and the default
// time-outs in the app; tests point them at a local server with shorter time-outs.
struct AiClientEnvironment {
    QString deepSeekBaseUrl;
    AiTimeouts timeouts;
};
extern const di::Provider<AiClientEnvironment> aiClientEnvironmentProvider;

// The consent hook of the clients built from `config`: nothing while the recipient is allowed,
// else its permission text.
AuthorizationCheck _aiAuthorizationCheck(std::shared_ptr<SettingsRepository> repository,
    const PlatformComplianceConfig& compliance, const AiServiceConfig& config);
// A new client for `modelId` under the current configuration.
std::shared_ptr<AiProvider> _buildProviderForModel(std::shared_ptr<SettingsRepository> repository,
    const PlatformComplianceConfig& compliance, const QString& modelId,
    const AiClientEnvironment& environment);

// Whether an AI API key is configured; rebuilt with the settings repository.
extern const di::AsyncProvider<bool> apiKeyConfiguredProvider;

// Stores the AI service settings, then drops the default client, the key state, the model list
// and the balance so that every screen reads them anew. Throws when the key cannot be stored,
// and (after dropping them all the same) when the address or name did not reach the disk.
QCoro::Task<void> saveApiService(di::ProviderContainer* container, AiServiceConfig config);
