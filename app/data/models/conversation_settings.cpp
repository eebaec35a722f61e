/*
 * Builds, changes and stores the settings of one conversation. copyWith edits a copy of the fields
 * and wraps it in a new object, while toJson and readFields translate the same fields to and from
 * named keys, and rows pass through that JSON map. Reading has two modes over the same readFields:
 * fromJson and fromRow give up at the first bad value, whereas fromRowFieldByField keeps defaults
 * for bad fields and reports their keys. A new stored field therefore needs a line in both toJson
 * and readFields, or it is lost between saving and loading.
 */
#include "data/models/conversation_settings.h"

#include "data/models/record_reader.h"

ConversationSettings::ConversationSettings(Fields fields)
    : f_(std::move(fields))
{
}

ConversationSettings ConversationSettings::forNew(const QString& conversationId)
{
    // Only the id is set; the rest stays at the initial values of Fields, which readFields also
    // hands to realOr and integerOr as fallbacks.
    Fields f;
    f.conversationId = conversationId;
    return ConversationSettings(std::move(f));
}

// Numbers outside 0 to 2 still give a valid word: -3 reads as low like 0, and 7 reads as max like
// 2.
QString ConversationSettings::reasoningEffort() const
{
    if (f_.thinkingEffort <= 0)
        return QStringLiteral("low");
    if (f_.thinkingEffort == 1)
        return QStringLiteral("high");
    return QStringLiteral("max");
}

namespace {
// For fields that may be absent. An empty value means "leave alone", so it cannot also ask for
// removal; that is what the clear flag is for. Clear wins when both are given: a new model
// together with clearModel leaves no model.
template <typename T> void apply(std::optional<T>& field, const std::optional<T>& value, bool clear)
{
    if (clear)
        field.reset();
    else if (value)
        field = value;
}

// For fields that always hold a value and so cannot be cleared. The number of arguments picks the
// overload, two here and three above.
template <typename T> void apply(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}
} // namespace

ConversationSettings ConversationSettings::copyWith(const Changes& c) const
{
    // Starting from a full copy carries over whatever no line below touches: the conversation id,
    // skipFiles and skipImages.
    Fields f = f_;
    // The title is optional but has no clear flag, so copyWith can replace it and never remove it.
    // The update time below is handled the same way.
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
    // Nothing is stamped here: without a time in the changes, the copy keeps the old one.
    apply(f.updatedAt, c.updatedAt, false);
    return ConversationSettings(std::move(f));
}

Json ConversationSettings::toJson() const
{
    Json map = Json::object();
    // An unset optional leaves its key out instead of writing null or an empty text, so unset and
    // empty stay distinct in the map.
    const auto putText = [&map](const char* key, const std::optional<QString>& value) {
        if (value)
            map[key] = *value;
    };
    const auto putInteger = [&map](const char* key, const std::optional<qint64>& value) {
        if (value)
            map[key] = *value;
    };
    // Flags are written as the integers 0 and 1, not as JSON booleans.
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
    // The number is written as it stands, with no clamping; CompressionLevelX::fromIndex is what
    // brings values outside 0 to 2 into range.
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

namespace {

// Reads one field. Strictly (no `unreadable` list) a bad value throws; field by field it leaves
// the field at its default and names the key.
template <typename T, typename F> void readInto(T& field, const char* key, QStringList* unreadable, F read)
{
    // In strict mode the exception passes through to the caller, and no settings object is built.
    if (!unreadable) {
        field = read();
        return;
    }
    try {
        // When read throws, the assignment never happens, so the field keeps its initial value.
        // With an unreadable temperature, for instance, the default temperature stays,
        // "temperature" joins the list and the next field is read as usual. Only RecordFormatError
        // is caught; other exceptions still end the whole read.
        field = read();
    } catch (const RecordFormatError&) {
        unreadable->append(QString::fromLatin1(key));
    }
}

// The one place where stored keys are read, for both modes; a null list means strict. Each lambda
// runs inside its readInto call, so capturing the locals by reference is sound. Every key is
// written twice per field, once for the report and once for the read, and the two must agree.
ConversationSettings::Fields readFields(const Json& map, QStringList* unreadable)
{
    const RecordReader r(map, "ConversationSettings");
    const ConversationSettings::Fields d; // the defaults
    ConversationSettings::Fields f;
    // The id has no default to fall back on. In strict mode a bad one throws; field by field it
    // stays empty here and fromRowFieldByField fills it in.
    readInto(f.conversationId, "conversation_id", unreadable, [&] { return r.text("conversation_id"); });
    readInto(f.title, "title", unreadable, [&] { return r.optionalText("title"); });
    readInto(f.systemPrompt, "system_prompt", unreadable, [&] { return r.optionalText("system_prompt"); });
    readInto(
        f.temperature, "temperature", unreadable, [&] { return r.realOr("temperature", d.temperature); });
    readInto(f.thinkingEffort, "thinking_effort", unreadable,
        [&] { return r.integerOr("thinking_effort", d.thinkingEffort); });
    // A stored row without this column predates the prompt; it stays off for those.
    readInto(f.compressionEnabled, "compression_enabled", unreadable,
        [&] { return r.flag("compression_enabled", false); });
    readInto(f.compressionThreshold, "compression_threshold", unreadable,
        [&] { return r.realOr("compression_threshold", d.compressionThreshold); });
    readInto(f.contextLimit, "context_limit", unreadable, [&] { return r.optionalInteger("context_limit"); });
    readInto(f.keepRecentCount, "keep_recent_count", unreadable,
        [&] { return r.integerOr("keep_recent_count", d.keepRecentCount); });
    readInto(f.compressionLevel, "compression_level", unreadable,
        [&] { return r.integerOr("compression_level", d.compressionLevel); });
    readInto(f.keepRecentRatio, "keep_recent_ratio", unreadable,
        [&] { return r.realOr("keep_recent_ratio", d.keepRecentRatio); });
    readInto(f.keepOldestRatio, "keep_oldest_ratio", unreadable,
        [&] { return r.realOr("keep_oldest_ratio", d.keepOldestRatio); });
    readInto(f.suppressCompressionPrompt, "suppress_compression_prompt", unreadable,
        [&] { return r.flag("suppress_compression_prompt", d.suppressCompressionPrompt); });
    readInto(f.model, "model", unreadable, [&] { return r.optionalText("model"); });
    readInto(f.skipFiles, "skip_files", unreadable, [&] { return r.flag("skip_files", d.skipFiles); });
    readInto(f.skipImages, "skip_images", unreadable, [&] { return r.flag("skip_images", d.skipImages); });
    readInto(f.maxOutputTokens, "max_output_tokens", unreadable,
        [&] { return r.optionalInteger("max_output_tokens"); });
    readInto(f.autoMemory, "auto_memory", unreadable, [&] { return r.flag("auto_memory", d.autoMemory); });
    readInto(f.memorySync, "memory_sync", unreadable, [&] { return r.flag("memory_sync", d.memorySync); });
    readInto(f.memoryCode, "memory_code", unreadable, [&] { return r.optionalText("memory_code"); });
    readInto(f.aiFont, "ai_font", unreadable, [&] { return r.optionalText("ai_font"); });
    readInto(f.userFont, "user_font", unreadable, [&] { return r.optionalText("user_font"); });
    readInto(f.groupAiFonts, "group_ai_fonts", unreadable, [&] { return r.optionalText("group_ai_fonts"); });
    readInto(f.groupRounds, "group_rounds", unreadable,
        [&] { return r.integerOr("group_rounds", d.groupRounds); });
    readInto(f.updatedAt, "updated_at", unreadable, [&] { return r.optionalTime("updated_at"); });
    return f;
}

} // namespace

ConversationSettings ConversationSettings::fromJson(const Json& map)
{
    return ConversationSettings(readFields(map, nullptr));
}

// Saves what it can from a damaged row. The list is appended to and not emptied first, so pass a
// fresh one for each row: a leftover "conversation_id" would make this row take the id from the
// argument even if its own was readable.
ConversationSettings ConversationSettings::fromRowFieldByField(
    const SqlRow& row, const QString& conversationId, QStringList& unreadable)
{
    Fields f = readFields(sqlRowToJson(row), &unreadable);
    // Covers both an id that could not be read and one that was read but is empty. In the first
    // case the key stays in the list, so the caller still learns of the damage.
    if (unreadable.contains(QLatin1String("conversation_id")) || f.conversationId.isEmpty())
        f.conversationId = conversationId;
    return ConversationSettings(std::move(f));
}

SqlRow ConversationSettings::toRow() const
{
    return jsonToSqlRow(toJson());
}

// Strict: a single bad value throws RecordFormatError for the whole row. Use fromRowFieldByField
// where the readable rest should be kept.
ConversationSettings ConversationSettings::fromRow(const SqlRow& row)
{
    return fromJson(sqlRowToJson(row));
}
