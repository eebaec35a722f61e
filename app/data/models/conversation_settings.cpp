#include "data/models/conversation_settings.h"

#include "data/models/record_reader.h"

ConversationSettings::ConversationSettings(Fields fields)
    : f_(std::move(fields))
{
}

ConversationSettings ConversationSettings::forNew(const QString& conversationId)
{
    Fields f;
    f.conversationId = conversationId;
    return ConversationSettings(std::move(f));
}

QString ConversationSettings::reasoningEffort() const
{
    if (f_.thinkingEffort <= 0)
        return QStringLiteral("low");
    if (f_.thinkingEffort == 1)
        return QStringLiteral("high");
    return QStringLiteral("max");
}

namespace {
template <typename T> void apply(std::optional<T>& field, const std::optional<T>& value, bool clear)
{
    if (clear)
        field.reset();
    else if (value)
        field = value;
}

template <typename T> void apply(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}
} // namespace

ConversationSettings ConversationSettings::copyWith(const Changes& c) const
{
    Fields f = f_;
    apply(f.title, c.title, false);
    apply(f.systemPrompt, c.systemPrompt, c.clearSystemPrompt);
    apply(f.temperature, c.temperature);
    apply(f.thinkingEffort, c.thinkingEffort);
    apply(f.compressionEnabled, c.compressionEnabled);
    apply(f.compressionThreshold, c.compressionThreshold);
    apply(f.contextLimit, c.contextLimit, c.clearContextLimit);
    apply(f.keepRecentCount, c.keepRecentCount);
    apply(f.compressionLevel, c.compressionLevel);
    apply(f.keepRecentRatio, c.keepRecentRatio);
    apply(f.keepOldestRatio, c.keepOldestRatio);
    apply(f.suppressCompressionPrompt, c.suppressCompressionPrompt);
    apply(f.model, c.model, c.clearModel);
    apply(f.maxOutputTokens, c.maxOutputTokens, c.clearMaxOutputTokens);
    apply(f.autoMemory, c.autoMemory);
    apply(f.memorySync, c.memorySync);
    apply(f.memoryCode, c.memoryCode, c.clearMemoryCode);
    apply(f.aiFont, c.aiFont, c.clearAiFont);
    apply(f.userFont, c.userFont, c.clearUserFont);
    apply(f.groupAiFonts, c.groupAiFonts, c.clearGroupAiFonts);
    apply(f.groupRounds, c.groupRounds);
    apply(f.updatedAt, c.updatedAt, false);
    return ConversationSettings(std::move(f));
}

Json ConversationSettings::toJson() const
{
    Json map = Json::object();
    const auto putText = [&map](const char* key, const std::optional<QString>& value) {
        if (value)
            map[key] = *value;
    };
    const auto putInteger = [&map](const char* key, const std::optional<qint64>& value) {
        if (value)
            map[key] = *value;
    };
    const auto flag = [](bool value) { return value ? 1 : 0; };

    map["conversation_id"] = f_.conversationId;
    putText("title", f_.title);
    putText("system_prompt", f_.systemPrompt);
    map["temperature"] = f_.temperature;
    map["thinking_effort"] = f_.thinkingEffort;
    map["compression_enabled"] = flag(f_.compressionEnabled);
    map["compression_threshold"] = f_.compressionThreshold;
    putInteger("context_limit", f_.contextLimit);
    map["keep_recent_count"] = f_.keepRecentCount;
    map["compression_level"] = f_.compressionLevel;
    map["keep_recent_ratio"] = f_.keepRecentRatio;
    map["keep_oldest_ratio"] = f_.keepOldestRatio;
    map["suppress_compression_prompt"] = flag(f_.suppressCompressionPrompt);
    putText("model", f_.model);
    map["skip_files"] = flag(f_.skipFiles);
    map["skip_images"] = flag(f_.skipImages);
    putInteger("max_output_tokens", f_.maxOutputTokens);
    map["auto_memory"] = flag(f_.autoMemory);
    map["memory_sync"] = flag(f_.memorySync);
    putText("memory_code", f_.memoryCode);
    putText("ai_font", f_.aiFont);
    putText("user_font", f_.userFont);
    putText("group_ai_fonts", f_.groupAiFonts);
    map["group_rounds"] = f_.groupRounds;
    if (f_.updatedAt)
        map["updated_at"] = recordTimeMs(*f_.updatedAt);
    return map;
}

ConversationSettings ConversationSettings::fromJson(const Json& map)
{
    const RecordReader r(map, "ConversationSettings");
    const Fields d; // the defaults
    Fields f;
    f.conversationId = r.text("conversation_id");
    f.title = r.optionalText("title");
    f.systemPrompt = r.optionalText("system_prompt");
    f.temperature = r.realOr("temperature", d.temperature);
    f.thinkingEffort = r.integerOr("thinking_effort", d.thinkingEffort);
    // A stored row without this column predates the prompt; it stays off for those.
    f.compressionEnabled = r.flag("compression_enabled", false);
    f.compressionThreshold = r.realOr("compression_threshold", d.compressionThreshold);
    f.contextLimit = r.optionalInteger("context_limit");
    f.keepRecentCount = r.integerOr("keep_recent_count", d.keepRecentCount);
    f.compressionLevel = r.integerOr("compression_level", d.compressionLevel);
    f.keepRecentRatio = r.realOr("keep_recent_ratio", d.keepRecentRatio);
    f.keepOldestRatio = r.realOr("keep_oldest_ratio", d.keepOldestRatio);
    f.suppressCompressionPrompt = r.flag("suppress_compression_prompt", d.suppressCompressionPrompt);
    f.model = r.optionalText("model");
    f.skipFiles = r.flag("skip_files", d.skipFiles);
    f.skipImages = r.flag("skip_images", d.skipImages);
    f.maxOutputTokens = r.optionalInteger("max_output_tokens");
    f.autoMemory = r.flag("auto_memory", d.autoMemory);
    f.memorySync = r.flag("memory_sync", d.memorySync);
    f.memoryCode = r.optionalText("memory_code");
    f.aiFont = r.optionalText("ai_font");
    f.userFont = r.optionalText("user_font");
    f.groupAiFonts = r.optionalText("group_ai_fonts");
    f.groupRounds = r.integerOr("group_rounds", d.groupRounds);
    f.updatedAt = r.optionalTime("updated_at");
    return ConversationSettings(std::move(f));
}

SqlRow ConversationSettings::toRow() const
{
    return jsonToSqlRow(toJson());
}

ConversationSettings ConversationSettings::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
