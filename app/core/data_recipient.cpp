/*
 * Gives each recipient its fixed texts and one boolean preference, and decides from that
 * preference and the platform's configuration whether data may go out. Reading and writing a
 * consent build the key the same way, from the name, so both reach the same entry.
 */
#include "core/data_recipient.h"

#include "core/platform_compliance_config.h"
#include "platform/shared_preferences.h"

ConsentSaveError::ConsentSaveError()
    : std::runtime_error("无法保存隐私授权")
{
}

// These strings end up in stored preference keys: changing one leaves consents saved under the old
// key unread.
QString DataRecipient::name() const
{
    switch (value_) {
    case deepSeek:
        return QStringLiteral("deepSeek");
    case customAiEndpoint:
        return QStringLiteral("customAiEndpoint");
    case tencentCos:
        return QStringLiteral("tencentCos");
    case deviceSync:
        return QStringLiteral("deviceSync");
    }
    return {};
}

QString DataRecipient::label() const
{
    switch (value_) {
    case deepSeek:
        return QStringLiteral("DeepSeek");
    case customAiEndpoint:
        return QStringLiteral("自定义 AI 服务");
    case tencentCos:
        return QStringLiteral("腾讯云 COS");
    case deviceSync:
        return QStringLiteral("配对设备和 WebRTC 服务");
    }
    return {};
}

QString DataRecipient::description() const
{
    switch (value_) {
    case deepSeek:
        return QStringLiteral(
            "允许 Morrowick 向 DeepSeek API 发送 API Key、提示词、相关聊天记录、记忆和你选中的附件。"
            "DeepSeek 用这些数据验证身份、生成回复、搜索、总结和提取记忆。");
    case customAiEndpoint:
        return QStringLiteral("允许 Morrowick 向你自行配置的 OpenAI 兼容第三方 AI 接口发送 API "
                              "Key、提示词与相关聊天记录以生成回复。");
    case tencentCos:
        return QStringLiteral(
            "允许 Morrowick 向你配置的腾讯云 COS 存储桶发送对话数据库快照、备份和同步删除记录。"
            "启用自动同步后，应用可以在你配置的时机上传这些数据。");
    case deviceSync:
        return QStringLiteral("允许 Morrowick 与你确认配对的设备交换对话快照和同步记录。");
    }
    return {};
}

QString DataRecipient::toString() const
{
    return QStringLiteral("DataRecipient.") + name();
}

QString DataRecipient::prefsKey() const
{
    // For tencentCos this gives "morrowick.privacy.v1.tencentCos".
    return prefsKeyPrefix() + name();
}

QString DataRecipient::permissionRequired() const
{
    return QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 ") + label() + QStringLiteral("。");
}

bool DataRecipient::isAllowedFor(const SharedPreferences& prefs, const PlatformComplianceConfig& config) const
{
    // Checked before the consent, so a stored true cannot override a configuration that rules out
    // cloud sync.
    if (value_ == tencentCos && !config.cloudSyncAllowed)
        return false;
    // A consent that was never stored counts as refused.
    if (config.perRecipientConsent)
        return prefs.getBool(prefsKey()).value_or(false);
    // Without per-recipient consent the stored choice is not consulted, so even a saved false does
    // not block.
    return true;
}

namespace {

// Free of `this`: the recipient that started it may be a temporary.
QCoro::Task<void> storeConsent(QString key, std::shared_ptr<SharedPreferences> prefs, bool allowed)
{
    // The key and the shared pointer are by-value parameters, so the coroutine keeps both alive
    // while it is suspended here.
    const bool stored = co_await prefs->setBool(key, allowed);
    if (stored)
        co_return;
    // If the reload itself throws, that exception reaches the caller in place of ConsentSaveError.
    co_await prefs->reload();
    throw ConsentSaveError();
}

} // namespace

QCoro::Task<void> DataRecipient::setAllowed(std::shared_ptr<SharedPreferences> prefs, bool allowed) const
{
    return storeConsent(prefsKey(), std::move(prefs), allowed);
}
