#include "sync/settings_comparator.h"

#include "data/store/conversation_store.h"

#include <QHash>

#include <limits>

namespace SettingsComparator {

bool differ(const ConversationSettings& x, const ConversationSettings& y)
{
    const ConversationSettings::Fields& a = x.fields();
    const ConversationSettings::Fields& b = y.fields();
    // Reals compare as doubles on purpose: a NaN is a difference even against a NaN.
    const auto sameReal = [](double p, double q) { return p == q; };
    return a.title != b.title || a.systemPrompt != b.systemPrompt || !sameReal(a.temperature, b.temperature)
        || a.thinkingEffort != b.thinkingEffort || a.compressionEnabled != b.compressionEnabled
        || !sameReal(a.compressionThreshold, b.compressionThreshold) || a.contextLimit != b.contextLimit
        || a.keepRecentCount != b.keepRecentCount || a.compressionLevel != b.compressionLevel
        || !sameReal(a.keepRecentRatio, b.keepRecentRatio) || !sameReal(a.keepOldestRatio, b.keepOldestRatio)
        || a.suppressCompressionPrompt != b.suppressCompressionPrompt || a.model != b.model
        || a.maxOutputTokens != b.maxOutputTokens || a.autoMemory != b.autoMemory || a.aiFont != b.aiFont
        || a.userFont != b.userFont || a.groupAiFonts != b.groupAiFonts || a.groupRounds != b.groupRounds;
}

namespace {

// Which of two differing sharing codes both devices keep: the one of the settings updated
// later, then the larger code. Taking simply the other side's code made two devices trade
// their codes on every exchange without ever agreeing.
bool incomingCodeWins(const ConversationSettings& local, const ConversationSettings& incoming)
{
    const auto ms = [](const ConversationSettings& s) {
        return s.updatedAt() ? s.updatedAt()->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    if (ms(local) != ms(incoming))
        return ms(incoming) > ms(local);
    return *incoming.memoryCode() > *local.memoryCode();
}

} // namespace

ConversationSettings combineMemory(const ConversationSettings& local, const ConversationSettings& incoming)
{
    ConversationSettings::Fields f = local.fields();
    f.memorySync = local.memorySync() || incoming.memorySync();
    if (f.memorySync && incoming.memoryCode() && (!local.memoryCode() || incomingCodeWins(local, incoming)))
        f.memoryCode = incoming.memoryCode();
    // A row that takes anything from the other side holds a write made there, and carries the
    // later of the two stamps: under the older one of ours, a deletion here that had seen only
    // our row would take a code written elsewhere that it never saw, while the other device
    // keeps it.
    const bool tookIncoming = f.memorySync != local.memorySync() || f.memoryCode != local.memoryCode();
    if (tookIncoming && incoming.updatedAt() && (!f.updatedAt || *f.updatedAt < *incoming.updatedAt()))
        f.updatedAt = incoming.updatedAt();
    return ConversationSettings(std::move(f));
}

ConversationSettings takeIncoming(const ConversationSettings& local, const ConversationSettings& incoming)
{
    ConversationSettings::Fields f = local.fields();
    const ConversationSettings::Fields& in = incoming.fields();
    if (in.title)
        f.title = in.title;
    if (in.systemPrompt)
        f.systemPrompt = in.systemPrompt;
    f.temperature = in.temperature;
    f.thinkingEffort = in.thinkingEffort;
    f.compressionEnabled = in.compressionEnabled;
    f.compressionThreshold = in.compressionThreshold;
    f.contextLimit = in.contextLimit;
    f.keepRecentCount = in.keepRecentCount;
    f.compressionLevel = in.compressionLevel;
    f.keepRecentRatio = in.keepRecentRatio;
    f.keepOldestRatio = in.keepOldestRatio;
    f.suppressCompressionPrompt = in.suppressCompressionPrompt;
    f.model = in.model;
    f.maxOutputTokens = in.maxOutputTokens;
    f.autoMemory = in.autoMemory;
    f.aiFont = in.aiFont;
    f.userFont = in.userFont;
    f.groupAiFonts = in.groupAiFonts;
    f.groupRounds = in.groupRounds;
    if (in.updatedAt)
        f.updatedAt = in.updatedAt;
    return ConversationSettings(std::move(f));
}

SettingsMergePlan plan(const QList<ConversationSettings>& local, const QList<ConversationSettings>& incoming)
{
    QHash<QString, ConversationSettings> byId;
    for (const ConversationSettings& settings : local)
        byId.insert(settings.conversationId(), settings);

    SettingsMergePlan result;
    for (const ConversationSettings& arriving : incoming) {
        const auto found = byId.constFind(arriving.conversationId());
        if (found == byId.constEnd()) {
            result.autoApply.append(arriving);
            continue;
        }
        const ConversationSettings& stored = found.value();
        if (differ(stored, arriving)) {
            result.conflicts.append({ stored, arriving });
            continue;
        }
        const ConversationSettings combined = combineMemory(stored, arriving);
        if (combined.memorySync() != stored.memorySync() || combined.memoryCode() != stored.memoryCode()) {
            result.autoApply.append(combined);
            continue;
        }
        // The same settings written later over there (brought back by a restore or an import past
        // what a deletion had seen) carry that later stamp here too: under our older one, that
        // deletion would take our row while the other device keeps its own.
        if (arriving.updatedAt() && (!stored.updatedAt() || *stored.updatedAt() < *arriving.updatedAt())) {
            ConversationSettings::Fields f = stored.fields();
            f.updatedAt = arriving.updatedAt();
            result.autoApply.append(ConversationSettings(std::move(f)));
        }
    }
    return result;
}

QCoro::Task<void> apply(SettingsMergePlan plan, std::shared_ptr<ConversationStore> store, bool preferIncoming)
{
    // What a merge settles keeps the stamps it came with: it is no new edit of this device's.
    for (const ConversationSettings& settings : std::as_const(plan.autoApply)) {
        auto saving = store->saveArrivedSettings(settings);
        co_await std::move(saving);
    }
    for (const SettingsConflict& conflict : std::as_const(plan.conflicts)) {
        ConversationSettings result = combineMemory(conflict.local, conflict.incoming);
        if (preferIncoming)
            result = takeIncoming(result, conflict.incoming);
        auto saving = store->saveArrivedSettings(result);
        co_await std::move(saving);
    }
}

} // namespace SettingsComparator
