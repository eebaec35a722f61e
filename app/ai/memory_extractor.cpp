/*
 * Asks the model whether one exchange holds something worth remembering and reads back at most one
 * candidate. The request is built from a scoring prompt and the exchange, with extra rules and
 * output lines for group chats. The reply is reduced to a map of upper-case field names, whether
 * it came as labelled lines or as JSON, so extract has a single path for both. Any exception on
 * the way ends as no candidate.
 */
#include "ai/memory_extractor.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_provider.h"
#include "base/json.h"

#include <QRegularExpression>

MemoryExtractor::MemoryExtractor(std::shared_ptr<AiProvider> provider)
    : m_provider(std::move(provider))
{
}

// The extra text goes between the format rule and the budget, so the list of output lines stays at
// the end, where extract can add to it. The limit is repeated throughout the prompt because
// extract passes the summary on uncut; it takes effect only through this wording.
QString MemoryExtractor::systemPromptFor(int maxSummaryChars, const QString& extraPrompt)
{
    const QString n = QString::number(maxSummaryChars);
    return QStringLiteral("你是记忆价值评估员。严格按下面的【纯文本格式】逐行输出，不要 JSON、不要 "
                          "markdown、不要代码块、不要解释。\n")
        + extraPrompt + QStringLiteral("【硬性字数预算】summary 最多 ") + n
        + QStringLiteral(" 个字（不是\"建议\"，是上限）。\n程序不会再替你截断，所以你必须自己写明一条【完整、"
                         "不半截】的短句：字数接近上限时要改写措辞把话说完，绝不能写到一半就停。\n这一整轮"
                         "对话最后只允许留下区区 ")
        + n
        + QStringLiteral(" 个字，你必须残酷取舍：到底哪一件事是删掉后 AI 就认不出用户、情感就断裂的那一个？"
                         "只把那一件事压进这 ")
        + n + QStringLiteral(" 个字里。不要问\"这条有没有用\"，要问\"预算只有 ") + n
        + QStringLiteral(
            " 字，它配不配占这个位置\"。\n打分时不要问\"这通常重要吗\"，要做一个**删除测试**"
            "：\n「如果把这段话"
            "从记忆里永久删掉，AI "
            "以后还会不会认得用户是谁？会不会破坏核心情感连接或反复强调的偏好？」\n评分标准"
            "（务必严格，宁可少存）：\n9-10 "
            "分（0.9-1.0）：核心身份锚点。例：\"我叫小明\"、\"我是大学生\"、\"我的"
            "猫叫小花\"、用户明确要求\"记住…\"、不可动摇的关系设定。删了 AI 就认不出人或情感断裂。\n7-8 "
            "分（0.7-"
            "0.8）：重要但非身份级——反复出现的偏好、长期项目的关键约束。删了会有明显遗憾，但仍认得出人。\n1-"
            "6 分"
            "（0.1-0.6）：普通对话、一次性信息、临时安排、寒暄、AI "
            "自己的推测、举例。删了毫无影响。\n注意：绝大多数"
            "日常对话应评 1-3 分。只有\"删除后会让 AI 认不出用户\"的内容才给 9-10 "
            "分。\n【输出格式】严格输出下面 4 "
            "行，每行以字段名开头，不要多余空行：\nIMPORTANCE: 0.0到1.0的数字\nSUMMARY: "
            "一句自包含的话（不超过 ")
        + n + QStringLiteral(" 字）\nTAGS: 逗号分隔的小写标签\nREASONING: 一句话说明删除测试结论");
}

// Labelled lines are tried first, and one known label is enough to settle on that format. Only a
// reply without any is read as JSON. An unreadable reply gives an empty map, which extract treats
// as no memory.
QMap<QString, QString> MemoryExtractor::parseMemoryFields(const QString& reply)
{
    static const QRegularExpression leadingFence(QStringLiteral("^```(?:[jJ][sS][oO][nN])?\\s*"));
    static const QRegularExpression trailingFence(QStringLiteral("\\s*```$"));
    // Labels must be in capitals. A JSON line such as "summary": "x" starts with a quotation mark,
    // so it does not match and the reply can still reach the JSON reading below.
    static const QRegularExpression fieldLine(QStringLiteral("^\\s*([A-Z_]+)\\s*:\\s*(.*)$"));
    static const QStringList known { QStringLiteral("IMPORTANCE"), QStringLiteral("SUMMARY"),
        QStringLiteral("TAGS"), QStringLiteral("REASONING"), QStringLiteral("SCOPE"),
        QStringLiteral("ROLE") };

    QString cleaned = reply.trimmed();
    cleaned.remove(leadingFence);
    cleaned.remove(trailingFence);
    cleaned = cleaned.trimmed();

    QMap<QString, QString> fields;
    for (QString line : cleaned.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch match = fieldLine.match(line);
        // Lines without a known label are dropped, so a summary that runs over several lines keeps
        // only its first.
        if (!match.hasMatch() || !known.contains(match.captured(1)))
            continue;
        // When a label occurs twice, the later line replaces the earlier one.
        fields.insert(match.captured(1), match.captured(2).trimmed());
    }
    if (!fields.isEmpty())
        return fields;

    Json decoded;
    try {
        decoded = aijson::parseAnswer(cleaned);
    } catch (...) {
        return {};
    }
    if (!decoded.is_object())
        return {};
    const auto textOf = [&](const char* key, const QString& absent) {
        const Json* value = aijson::member(decoded, key);
        return value ? aijson::toText(*value) : absent;
    };
    // The JSON values go under the same names as the labelled lines, with "0" for a missing
    // importance so that it still reads as a number.
    fields.insert(QStringLiteral("IMPORTANCE"), textOf("importance", QStringLiteral("0")));
    fields.insert(QStringLiteral("SUMMARY"), textOf("summary", QString()));
    QStringList tags;
    if (const Json* list = aijson::member(decoded, "tags"); list && list->is_array())
        for (const Json& tag : *list)
            tags.append(aijson::toText(tag));
    // Joined into the comma form of the TAGS line, which extract splits again; a tag that itself
    // contains a comma therefore becomes two.
    fields.insert(QStringLiteral("TAGS"), tags.join(QLatin1Char(',')));
    fields.insert(QStringLiteral("REASONING"), textOf("reasoning", QString()));
    fields.insert(QStringLiteral("SCOPE"), textOf("scope", QString()));
    fields.insert(QStringLiteral("ROLE"), textOf("role", QString()));
    return fields;
}

std::optional<double> MemoryExtractor::readImportance(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)\\s*$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QCoro::Task<std::optional<MemoryExtraction>> MemoryExtractor::extract(
    QString answer, QString extraPrompt, int maxSummaryChars, QString userText, QStringList groupRoles)
{
    try {
        if (!m_provider)
            co_return std::nullopt;
        // The list of roles alone decides the mode; an empty one means a single chat.
        const bool group = !groupRoles.isEmpty();
        QString extra = extraPrompt;
        if (group)
            extra += QStringLiteral(
                         "\n【群聊角色判断】\n这是 AI 群聊的一段对话。判断这条记忆该归给谁：群成员有：")
                + groupRoles.join(QStringLiteral("、"))
                + QStringLiteral(
                    "。若记忆是关于用户本人的（身份/偏好/要求），归为 general（通用）。若记忆只和某个 AI "
                    "角色有关（例如它的立场、它承诺的事），归为 role 并给出该角色名（必须是上面列出的名"
                    "字之一）。");
        QString system = systemPromptFor(maxSummaryChars, extra);
        if (group)
            system
                += QStringLiteral("\n群聊时输出格式额外增加两行：\nSCOPE: general 或 role\nROLE: scope=role "
                                  "时填角色名（必须是上面列出的名字之一），否则留空");
        const QString content = group
            ? QStringLiteral("群聊对话记录：\n") + userText + QLatin1Char('\n') + answer
            : QStringLiteral("User: ") + userText + QStringLiteral("\nAssistant: ") + answer;

        AiRequestOptions options;
        options.systemPrompt = system;
        options.answerLimit = AiCallLimits::memoryExtraction;
        auto asking = m_provider->sendMessage({ AiMessage { QStringLiteral("user"), content, {} } }, options);
        const AiResponse response = co_await std::move(asking);

        const QMap<QString, QString> fields = parseMemoryFields(response.content);
        const QString summary = fields.value(QStringLiteral("SUMMARY"));
        // Covers a missing field as well as an empty one, since the map returns an empty text for
        // an absent name.
        if (summary.isEmpty())
            co_return std::nullopt;

        MemoryExtraction extraction;
        extraction.summary = summary;
        // An unreadable importance does not discard the candidate; it goes back with 0.0, and the
        // caller decides by that score.
        extraction.importance = readImportance(fields.value(QStringLiteral("IMPORTANCE"))).value_or(0.0);
        for (const QString& piece : fields.value(QStringLiteral("TAGS")).split(QLatin1Char(','))) {
            const QString tag = piece.trimmed();
            if (!tag.isEmpty())
                extraction.tags.append(tag);
        }
        // In a single chat, a SCOPE or ROLE line in the reply is ignored and the defaults stay.
        if (group) {
            const QString scope = fields.value(QStringLiteral("SCOPE"));
            extraction.scope = scope.isEmpty() ? QStringLiteral("general") : scope;
            extraction.role = fields.value(QStringLiteral("ROLE")).trimmed();
        }
        co_return extraction;
    } catch (...) {
        // The caller cannot tell a failed request from an exchange without a memory, as both give
        // an empty optional.
        co_return std::nullopt;
    }
}
