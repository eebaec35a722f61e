/*
 * Converts stored conversation settings into a plain editable struct and back, and words its
 * values for the controls. from() reads the record, takeOver() merges a later version of it
 * without discarding edits to fields that did not change there, and applyTo() produces the record
 * to store. Member fonts travel as one JSON text that decodeMemberFonts reads and memberFontsJson
 * writes, so the two must agree on its form. The behavior* functions at the end keep no state and
 * depend only on their arguments.
 */
#include "features/conversation_settings/ui/behavior_draft.h"

#include "ai/model_catalog.h"
#include "base/json.h"

#include <algorithm>
#include <cmath>

namespace {

// A font is normally a string that itself holds JSON. A value stored as a bare object is turned
// back into such text, so {"family":"A"} becomes text that behaviorFontFamily can read, and null
// means no font.
std::optional<QString> textOf(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Member fonts stored as anything but a JSON object start empty: every member then follows
// the global font until one is chosen, and the next save writes a well-formed object.
QList<QPair<QString, std::optional<QString>>> decodeMemberFonts(const std::optional<QString>& text)
{
    QList<QPair<QString, std::optional<QString>>> fonts;
    if (!text || text->trimmed().isEmpty())
        return fonts;
    try {
        const Json object = jsonParse(text->toUtf8());
        if (!object.is_object())
            return fonts;
        for (auto it = object.begin(); it != object.end(); ++it)
            fonts.append({ QString::fromStdString(it.key()), textOf(it.value()) });
    } catch (...) {
        // Entries read before the exception are dropped too, so a text is either taken whole or
        // not at all.
        fonts.clear();
    }
    return fonts;
}

} // namespace

BehaviorDraft BehaviorDraft::from(const ConversationSettings& settings, const QStringList& memberIds)
{
    BehaviorDraft draft;
    draft.prompt = settings.systemPrompt().value_or(QString());
    draft.temperature = settings.temperature();
    draft.thinkingEffort = int(settings.thinkingEffort());
    draft.model = settings.model() ? ModelCatalog::canonicalize(*settings.model()) : QString();
    draft.contextLimit = settings.contextLimit();
    draft.maxOutputTokens = settings.maxOutputTokens();
    draft.aiFont = settings.aiFont();
    draft.userFont = settings.userFont();
    draft.memberFonts = decodeMemberFonts(settings.groupAiFonts());
    // Runs after decoding so that stored fonts win: members already listed are skipped and only
    // missing ones join without a font.
    draft.addMembers(memberIds);
    draft.groupRounds = settings.groupRounds() > 0 ? int(settings.groupRounds()) : 1;
    return draft;
}

void BehaviorDraft::takeOver(const ConversationSettings& previous, const ConversationSettings& next)
{
    if (previous.systemPrompt() != next.systemPrompt())
        prompt = next.systemPrompt().value_or(QString());
    if (previous.temperature() != next.temperature())
        temperature = next.temperature();
    if (previous.thinkingEffort() != next.thinkingEffort())
        thinkingEffort = int(next.thinkingEffort());
    if (previous.model() != next.model())
        model = next.model() ? ModelCatalog::canonicalize(*next.model()) : QString();
    if (previous.contextLimit() != next.contextLimit())
        contextLimit = next.contextLimit();
    if (previous.maxOutputTokens() != next.maxOutputTokens())
        maxOutputTokens = next.maxOutputTokens();
}

void BehaviorDraft::addMembers(const QStringList& memberIds)
{
    for (const QString& id : memberIds) {
        const bool known = std::any_of(
            memberFonts.begin(), memberFonts.end(), [&](const auto& entry) { return entry.first == id; });
        if (!known)
            memberFonts.append({ id, std::nullopt });
    }
}

std::optional<QString> BehaviorDraft::memberFont(const QString& memberId) const
{
    for (const auto& entry : memberFonts)
        if (entry.first == memberId)
            return entry.second;
    return std::nullopt;
}

void BehaviorDraft::setMemberFont(const QString& memberId, const std::optional<QString>& font)
{
    for (auto& entry : memberFonts) {
        if (entry.first == memberId) {
            entry.second = font;
            return;
        }
    }
    memberFonts.append({ memberId, font });
}

QString BehaviorDraft::memberFontsJson() const
{
    Json object = Json::object();
    // Each font text goes in as a JSON string with its quotes escaped, not as a nested object:
    // {"m1":"{\"family\":\"A\"}","m2":null}. Members who left the group keep their entry, as
    // addMembers only adds.
    for (const auto& [id, font] : memberFonts)
        object[id.toStdString()] = font ? Json(font->toStdString()) : Json(nullptr);
    return QString::fromStdString(object.dump());
}

ConversationSettings BehaviorDraft::applyTo(
    const ConversationSettings& given, bool isGroup, const QDateTime& nowUtc) const
{
    // A field left untouched in `changes` keeps its value from `given`, so an empty draft field
    // needs its clear flag; otherwise the old value would survive the save. Outside groups
    // `groupRounds` is left untouched in this way.
    ConversationSettings::Changes changes;
    const QString trimmed = prompt.trimmed();
    if (trimmed.isEmpty())
        changes.clearSystemPrompt = true;
    else
        changes.systemPrompt = trimmed;
    changes.temperature = temperature;
    changes.thinkingEffort = thinkingEffort;
    if (model.isEmpty())
        changes.clearModel = true;
    else
        changes.model = model;
    if (contextLimit)
        changes.contextLimit = *contextLimit;
    else
        changes.clearContextLimit = true;
    if (maxOutputTokens)
        changes.maxOutputTokens = *maxOutputTokens;
    else
        changes.clearMaxOutputTokens = true;
    if (aiFont)
        changes.aiFont = *aiFont;
    else
        changes.clearAiFont = true;
    if (userFont)
        changes.userFont = *userFont;
    else
        changes.clearUserFont = true;
    if (isGroup) {
        changes.groupAiFonts = memberFontsJson();
        changes.groupRounds = groupRounds;
    } else {
        changes.clearGroupAiFonts = true;
    }
    changes.updatedAt = nowUtc;
    return given.copyWith(changes);
}

QString behaviorEffortLabel(int effort)
{
    static const QStringList labels { QStringLiteral("低（更快更省）"), QStringLiteral("标准（默认）"),
        QStringLiteral("极限（最难问题）") };
    return labels.at(std::clamp(effort, 0, 2));
}

QString behaviorTemperatureDescription(double temperature)
{
    // Compared at one decimal, as the slider shows it, so 0.3 is still "严谨".
    const double v = std::round(temperature * 10.0) / 10.0;
    // The borders can be compared exactly because a whole number divided by 10.0 gives the same
    // double as the literal: 0.74 becomes 7 / 10.0 and counts as 0.7, while 0.75 rounds to 0.8 and
    // falls in the next band.
    if (v <= 0.3)
        return QStringLiteral("严谨 / 确定性（适合代码、数学、精确指令）");
    if (v <= 0.7)
        return QStringLiteral("平衡（适合日常问答）");
    if (v <= 1.3)
        return QStringLiteral("发散 / 有创造性（适合头脑风暴、写作）");
    return QStringLiteral("高随机性（适合创意探索，但可能偏离规范）");
}

QString behaviorEffectivePromptNote(const QString& prompt, const QString& globalPrompt)
{
    if (!prompt.trimmed().isEmpty())
        return QStringLiteral("当前生效：本会话专用角色提示词（覆盖全局默认）");
    if (!globalPrompt.isEmpty()) {
        const QString shown
            = globalPrompt.size() > 60 ? globalPrompt.left(60) + QStringLiteral("…") : globalPrompt;
        return QStringLiteral("当前生效：全局默认角色提示词「") + shown + QStringLiteral("」");
    }
    return QStringLiteral(
        "当前生效：未设置角色提示词，模型使用默认人格。可在「全局设置 → 默认角色提示词」统一设置。");
}

std::optional<QString> behaviorFontFamily(const std::optional<QString>& fontJson)
{
    if (!fontJson || fontJson->isEmpty())
        return std::nullopt;
    try {
        const Json record = jsonParse(fontJson->toUtf8());
        // `contains` must come before the subscript, since `record` is const and reading a missing
        // key from it is not defined.
        if (!record.is_object() || !record.contains("family") || !record["family"].is_string())
            return std::nullopt;
        return QString::fromStdString(record["family"].get<std::string>());
    } catch (...) {
        return std::nullopt;
    }
}
