/*
 * Reduces several role prompts to one text, with as few model calls as possible. The prompts are
 * trimmed and deduplicated first; none or one is answered at once, and a larger set is looked up
 * in a JSON object held in a single preference. On a miss the model is asked, and an empty result
 * from that step, whatever its cause, selects the plain join. Either text is stored before it is
 * returned, so a failed write fails the whole merge.
 */
#include "ai/group_role_prompt_merger.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_provider.h"
#include "base/di/provider_container.h"
#include "base/json.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"

#include <QCryptographicHash>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

const QString kMergeInstruction
    = QStringLiteral("你是提示词整合专家。用户会给你多份\"同一个 AI "
                     "角色在不同会话中的角色提示词\"。请把它们智能合并成【一份】连贯、"
                     "不矛盾、可直接使用的群聊角色提示词。\n要求：\n1. "
                     "保留所有不矛盾的人设特征、说话风格、口头禅、身份设定；\n2. "
                     "冲突的地方以更具体、更晚出现的描述为准，不要两处都写；\n3. 明确这是\"AI "
                     "在群聊中的角色\"，要能自然与其他角色互动；"
                     "\n4. 只输出合并后的提示词正文本身，不要解释、不要编号、不要标题。");

// An unreadable cache is an empty one: at worst a set is merged again.
Json readCache(const SharedPreferences& prefs)
{
    const std::optional<QString> text = prefs.getString(GroupRolePromptMerger::cachePreferenceKey);
    // Callers look entries up and store them by key, so anything that is not an object, such as an
    // array, is replaced by an empty object.
    if (!text || text->isEmpty())
        return Json::object();
    try {
        Json parsed = jsonParse(*text);
        if (parsed.is_object())
            return parsed;
    } catch (...) {
        // Broken text in the cache: treated as no cache, as the comment above says.
    }
    return Json::object();
}

// A string comes back as it is, null as empty text and other values as their JSON, so 12 gives
// "12". merge takes empty text for a miss and asks again.
QString textForm(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

QCoro::Task<void> storeEntry(
    std::shared_ptr<SharedPreferences> prefs, Json cache, QString key, QString merged)
{
    cache[key.toStdString()] = merged.toStdString();
    auto writing
        = prefs->setString(GroupRolePromptMerger::cachePreferenceKey, QString::fromStdString(cache.dump()));
    // A write reported as unsuccessful becomes an exception, which merge passes on to its caller.
    const bool written = co_await std::move(writing);
    if (!written)
        throw std::runtime_error("群聊角色提示词合并结果未能保存");
}

QCoro::Task<QString> askModel(GroupRolePromptMerger::ClientSource client, QStringList distinct)
{
    try {
        if (!client)
            co_return QString();
        auto reading = client();
        std::shared_ptr<AiProvider> provider = co_await std::move(reading);
        if (!provider)
            co_return QString();
        QStringList numbered;
        // Numbers start at 1 and follow the caller's order. That order matters, since the
        // instruction tells the model to prefer the later description where two conflict.
        for (qsizetype i = 0; i < distinct.size(); ++i)
            numbered.append(QStringLiteral("【提示词 ") + QString::number(i + 1) + QStringLiteral("】\n")
                + distinct.at(i));
        QList<AiMessage> messages {
            AiMessage { QStringLiteral("system"), kMergeInstruction, {} },
            AiMessage { QStringLiteral("user"), numbered.join(QStringLiteral("\n\n")), {} },
        };
        AiRequestOptions options;
        options.thinking = false;
        options.webSearch = false;
        options.temperature = 0.3;
        options.reasoningEffort = QStringLiteral("high");
        options.answerLimit = AiCallLimits::rolePromptMerge;
        auto sending = provider->sendMessage(messages, options);
        const AiResponse response = co_await std::move(sending);
        // An answer of nothing but white space becomes empty here and so leads to the plain join.
        co_return response.content.trimmed();
    } catch (...) {
        // No client, no consent, no network: the plain join serves instead.
    }
    co_return QString();
}

} // namespace

GroupRolePromptMerger::GroupRolePromptMerger(di::ProviderContainer* container, ClientSource client)
    : m_container(container)
    , m_client(std::move(client))
{
}

QStringList GroupRolePromptMerger::distinctPrompts(const QStringList& prompts)
{
    QStringList distinct;
    for (const QString& prompt : prompts) {
        const QString trimmed = prompt.trimmed();
        // The comparison uses the trimmed text: " a ", "a" and "" leave the single entry "a".
        if (!trimmed.isEmpty() && !distinct.contains(trimmed))
            distinct.append(trimmed);
    }
    return distinct;
}

QString GroupRolePromptMerger::cacheKey(const QStringList& distinct)
{
    // Sorting a copy gives "B", "A" and "A", "B" the same key while the caller's list keeps its
    // order. The order that was merged first therefore decides the text both get.
    QStringList sorted = distinct;
    // QString's ordering compares UTF-16 code units, so the key is the same on every platform.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a < b; });
    // The separator keeps the borders between prompts in the digest; without it "ab", "c" and "a",
    // "bc" would share a key.
    const QByteArray joined = sorted.join(QChar(0)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QString> GroupRolePromptMerger::merge(QStringList prompts)
{
    const QStringList distinct = distinctPrompts(prompts);
    if (distinct.isEmpty())
        co_return QString();
    if (distinct.size() == 1) {
        QString only = distinct.first();
        co_return only;
    }
    // The pointer turns null when the container is destroyed. It is needed only to open the
    // preferences, so sets of none or one work without it.
    if (!m_container)
        throw std::runtime_error("provider container destroyed");
    const QString key = cacheKey(distinct);
    auto opening = m_container->readAsync(sharedPrefsProvider);
    std::shared_ptr<SharedPreferences> prefs = co_await std::move(opening);
    Json cache = readCache(*prefs);
    const std::string cacheKeyText = key.toStdString();
    if (cache.contains(cacheKeyText)) {
        const QString cached = textForm(cache.at(cacheKeyText));
        if (!cached.isEmpty())
            co_return cached;
    }

    // m_client is read after the wait for the preferences, so this object must still exist then.
    // askModel gets its own copy and does not depend on the object afterwards.
    auto asking = askModel(m_client, distinct);
    QString merged = co_await std::move(asking);
    // The join is stored like a model answer, so this set is not sent to the model later either.
    if (merged.isEmpty())
        merged = distinct.join(fallbackSeparator);
    // The cache is read again: another merge may have finished while the model was answering.
    auto storing = storeEntry(prefs, readCache(*prefs), key, merged);
    co_await std::move(storing);
    co_return merged;
}
