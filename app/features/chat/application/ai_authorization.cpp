/*
 * Picks the data recipient from the configured AI service and throws a StateError naming it when
 * the repository does not allow it under the given compliance settings; otherwise it just returns.
 */
#include "features/chat/application/ai_authorization.h"

#include "core/data_recipient.h"
#include "core/state_error.h"
#include "settings/settings_repository.h"

void ensureAiAuthorized(const SettingsRepository& repository, const PlatformComplianceConfig& compliance)
{
    const DataRecipient recipient = repository.loadAiServiceConfig().isDeepSeek()
        ? DataRecipient(DataRecipient::deepSeek)
        : DataRecipient(DataRecipient::customAiEndpoint);
    if (!repository.isDataRecipientAllowed(recipient, compliance))
        throw StateError(QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 ") + recipient.label()
            + QStringLiteral("。"));
}
