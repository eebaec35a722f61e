/*
 * Turns a conversation and its messages into JSON, Markdown, plain text or HTML. render first
 * drops the messages that are not exported, then passes the rest to one renderer per format;
 * conversationObject does no filtering itself, so other callers must do that first. The renderers
 * share the helpers for labels, times and thinking blocks, and the options decide whether thinking
 * and metadata appear. Export times come from the app's Clock, the others from the stored data.
 */
#include "export/conversation_exporter.h"

#include "base/clock.h"
#include "data/models/message_role.h"
#include "text/import_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// JavaScript's \s: the white space users' texts carry, not only ASCII.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r "
    "\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

// The body is matched lazily, so two blocks in one text stay two matches instead of one that
// swallows the answer between them. White space next to the tags stays outside the capture, and a
// block without its closing tag does not match. Built on first call, when kSpace already exists.
const QRegularExpression& thinkingPattern()
{
    static const QRegularExpression re(QStringLiteral("<thinking>%1*([\\s\\S]*?)%1*</thinking>").arg(kSpace));
    return re;
}

// Lines that Markdown would read as a heading, quote, bullet or numbered item.
const QRegularExpression& markdownMarkPattern()
{
    // The mark must be followed by white space: "# a" and "1. a" match, "#a" and "1.5" do not.
    // There is no multiline option, so ^ is the start of the string and callers must pass one line
    // at a time.
    static const QRegularExpression re(QStringLiteral("^%1*(#{1,6}%1|>%1|[-*+]%1|[0-9]+\\.%1)").arg(kSpace));
    return re;
}

// Keeps leading white space, unlike trimText. The renderers use it to cut the blank lines left
// after the last message.
QString trimRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    return text.left(end);
}

QString pad2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Gives for example "2024-03-05 09:07", without seconds. The fields are taken as they are, so the
// caller must convert to local time first.
QString shortTime(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + '-' + pad2(d.month()) + '-' + pad2(d.day()) + ' ' + pad2(t.hour())
        + ':' + pad2(t.minute());
}

QString shortLocal(const QDateTime& instant)
{
    return shortTime(instant.toLocalTime());
}

QString shortExportTime()
{
    return shortTime(Clock::instance().nowLocal());
}

// The format writes no zone, so the time is converted to UTC before the Z is appended; without
// that a local time would be labelled as UTC.
QString isoTime(const QDateTime& instant)
{
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + 'Z';
}

// The export time is the only one that can carry microseconds.
QString isoExportTime()
{
    const qint64 micros = Clock::instance().nowMicros();
    // Rounds down for times before 1970 as well, since C++ division rounds towards zero. For -1
    // microsecond this gives (-1 - 999) / 1000 = -1 ms and 999 extra microseconds, so the
    // remainder is never negative.
    const qint64 ms = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const int extra = int(micros - ms * 1000);
    QString text
        = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The extra digits follow the milliseconds directly: 1234567 microseconds give ms 1234 and
    // extra 567, so the seconds end in .234567. With no remainder the time keeps three decimals.
    if (extra != 0)
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text + 'Z';
}

QString escapeHtml(QString text)
{
    // The ampersand has to go first; later it would also escape the ampersands of the entities
    // added below, turning &lt; into &amp;lt;.
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    text.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return text;
}

QString roleLabel(MessageRole role)
{
    switch (role) {
    case MessageRole::user:
        return QStringLiteral("我");
    case MessageRole::assistant:
        return QStringLiteral("AI");
    case MessageRole::system:
        return QStringLiteral("系统");
    }
    return QStringLiteral("AI");
}

// A missing name, or one of nothing but white space, falls back to the role's label, so a heading
// is not left empty.
QString speakerLabel(const ChatMessage& m)
{
    if (m.speakerName()) {
        const QString name = trimText(*m.speakerName());
        if (!name.isEmpty())
            return name;
    }
    return roleLabel(m.role());
}

// With thinking included the content goes out exactly as stored, tags and outer white space too.
// Without it the blocks are removed and the ends trimmed.
QString body(const ChatMessage& m, const ExportOptions& options)
{
    return options.includeThinking ? m.content() : ConversationExporter::stripThinking(m.content());
}

// Empty both when thinking is switched off and when the message has none; the renderers leave out
// their reasoning part on an empty result.
QString reasoningShown(const ChatMessage& m, const ExportOptions& options)
{
    return options.includeThinking ? ConversationExporter::extractThinking(m.content()) : QString();
}

QString attachmentName(const MessageAttachment& a)
{
    return a.fileName() ? *a.fileName() : a.location();
}

// Works line by line because the pattern only looks at the start of its string. "# a" becomes "\#
// a", so a line typed by a user does not become a heading of the exported document; other lines
// are unchanged.
QString quoteSafe(const QString& bodyText)
{
    QStringList lines = bodyText.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (markdownMarkPattern().match(line).hasMatch())
            line.prepend(QLatin1Char('\\'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Ranges of characters drawn two columns wide in a fixed-width font, such as Hangul, CJK and
// full-width forms. Code points above the last range, emoji among them, count as one column.
bool isWide(char32_t cp)
{
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3)
        || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60)
        || (cp >= 0xFFE0 && cp <= 0xFFE6);
}

// The class names here are the ones _renderHtml writes, so the two must change together. pre-wrap
// on the body and thinking blocks is what keeps the line breaks of a message, since the renderer
// adds no break tags.
const char* const kHtmlStyle[] = {
    "*{box-sizing:border-box}",
    "body{margin:0;padding:32px 16px;background:#F7F9FC;color:#1A2233;",
    "  font-family:\"Segoe UI\",\"Microsoft YaHei\",\"PingFang SC\",sans-serif;line-height:1.7}",
    ".wrap{max-width:820px;margin:0 auto}",
    "h1{font-size:22px;margin:0 0 8px}",
    ".meta{color:#6B7688;font-size:13px;margin-bottom:24px}",
    ".msg{background:#fff;border:1px solid #E3E8F0;border-radius:12px;",
    "  padding:14px 16px;margin-bottom:12px}",
    ".msg.user{border-left:4px solid #2E6BF6}",
    ".msg.assistant{border-left:4px solid #10B981}",
    ".who{font-size:13px;font-weight:600;color:#6B7688;margin-bottom:6px}",
    ".body{white-space:pre-wrap;word-wrap:break-word}",
    ".think{background:#F1F4F9;border-radius:8px;padding:10px 12px;margin-bottom:10px;",
    "  color:#6B7688;font-size:13px;white-space:pre-wrap}",
    ".think b{display:block;margin-bottom:4px;color:#6B7688}",
    ".att{font-size:12px;color:#6B7688;margin-top:8px}",
    "footer{color:#6B7688;font-size:12px;text-align:center;margin-top:32px}",
    "@media print{body{background:#fff;padding:0}.msg{break-inside:avoid}}",
};

} // namespace

// Keeps the order of the messages. Filtering an already filtered list changes nothing.
QList<ChatMessage> ConversationExporter::exportable(const QList<ChatMessage>& messages)
{
    QList<ChatMessage> kept;
    kept.reserve(messages.size());
    for (const ChatMessage& m : messages) {
        if (!m.deleted() && m.role() != MessageRole::system)
            kept.push_back(m);
    }
    return kept;
}

QString ConversationExporter::render(const Conversation& conversation, ExportFormat format,
    const QList<ChatMessage>& messages, const ExportOptions& options)
{
    // Filtered once for all formats, so the message counts they print cover only what is exported.
    const QList<ChatMessage> kept = exportable(messages);
    switch (format) {
    case ExportFormat::json:
    // Both JSON formats give the same content; only the extension from ExportFormatX may tell them
    // apart.
    case ExportFormat::teamJson:
        return _renderJson(conversation, kept, options);
    case ExportFormat::markdown:
        return _renderMarkdown(conversation, kept, options);
    case ExportFormat::text:
        return _renderText(conversation, kept, options);
    case ExportFormat::html:
        return _renderHtml(conversation, kept, options);
    }
    // Reached only by a value outside the enumerators, which gives an empty text.
    return {};
}

QString ConversationExporter::suggestedFileName(const Conversation& conversation, ExportFormat format)
{
    QString name = conversation.title();
    // Each character that Windows forbids in file names, and each line break or tab, becomes one
    // underscore, so the length stays the same. The name is a copy; the conversation's title is
    // not touched.
    for (QChar& c : name) {
        switch (c.unicode()) {
        case u'\\':
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
        case u'\n':
        case u'\r':
        case u'\t':
            c = QLatin1Char('_');
            break;
        default:
            break;
        }
    }
    // Trimming comes after the replacement, so a title of a single line break is saved as "_" and
    // does not reach the fallback name, while one of plain spaces does.
    name = trimText(name);
    if (name.isEmpty())
        name = QStringLiteral("对话");
    // Stamped with the last update in local time, not the export time, so exporting an unchanged
    // conversation again proposes the same name. The title "a/b" updated on 6 May 2024 at 07:08
    // starts with "a_b-20240506-0708".
    const QString stamp = conversation.updatedAt().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    return name + '-' + stamp + '.' + ExportFormatX::extension(format);
}

// The text on either side of a removed block is joined with nothing in between, and a block that
// is never closed stays in the text.
QString ConversationExporter::stripThinking(const QString& text)
{
    QString out = text;
    out.remove(thinkingPattern());
    return trimText(out);
}

// Returns the blocks in text order with a blank line between them: blocks "a" and "b" give "a", an
// empty line, "b". Blocks holding only white space are skipped, so they leave no gaps.
QString ConversationExporter::extractThinking(const QString& text)
{
    QStringList pieces;
    auto it = thinkingPattern().globalMatch(text);
    while (it.hasNext()) {
        const QString piece = trimText(it.next().captured(1));
        if (!piece.isEmpty())
            pieces.push_back(piece);
    }
    return pieces.join(QStringLiteral("\n\n"));
}

// Counts columns, not characters: a title of two Chinese characters followed by "ab" is 2 + 2 + 1
// + 1 = 6 wide.
int ConversationExporter::displayWidth(const QString& text)
{
    int width = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = text.at(i).unicode();
        // A surrogate pair is one character, so both halves are read together and the second is
        // skipped. The length check keeps a lone half at the end from reading past the text; it
        // counts as one column.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        width += isWide(cp) ? 2 : 1;
    }
    return width;
}

// Writes the messages as given and counts them in message_count, so deleted ones must be filtered
// out beforehand. Optional keys are left out when there is no value, not written as null.
Json ConversationExporter::conversationObject(
    const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options)
{
    Json list = Json::array();
    for (const ChatMessage& m : messages) {
        Json item = Json::object();
        item["id"] = m.id();
        item["role"] = MessageRoleX::wireName(m.role());
        // Trimming only decides whether there is a name to write; the name itself goes out
        // untrimmed.
        if (m.speakerName() && !trimText(*m.speakerName()).isEmpty())
            item["speaker_name"] = *m.speakerName();
        if (m.speakerId())
            item["speaker_id"] = *m.speakerId();
        item["content"] = body(m, options);
        item["inserted_at"] = isoTime(m.createdAt());
        const QString reasoning = reasoningShown(m, options);
        if (!reasoning.isEmpty())
            item["reasoning_content"] = reasoning;
        // Attachments are the only part of the JSON that the metadata option controls; ids and
        // times are written regardless.
        if (options.includeMetadata && !m.attachments().isEmpty()) {
            Json attachments = Json::array();
            for (const MessageAttachment& a : m.attachments()) {
                Json entry = Json::object();
                entry["type"] = a.type();
                entry["location"] = a.location();
                if (a.fileName())
                    entry["fileName"] = *a.fileName();
                if (a.mimeType())
                    entry["mimeType"] = *a.mimeType();
                attachments.push_back(std::move(entry));
            }
            item["attachments"] = std::move(attachments);
        }
        list.push_back(std::move(item));
    }

    Json object = Json::object();
    object["conversation_id"] = conversation.id();
    object["title"] = conversation.title();
    object["is_group"] = conversation.isGroup();
    object["member_ids"] = conversation.memberIds();
    object["inserted_at"] = isoTime(conversation.createdAt());
    object["updated_at"] = isoTime(conversation.updatedAt());
    object["exported_at"] = isoExportTime();
    object["message_count"] = messages.size();
    object["messages"] = std::move(list);
    return object;
}

QString ConversationExporter::_renderJson(
    const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options)
{
    // One conversation is still wrapped in an array, so a reader handles this file and a batch
    // export in the same way.
    Json array = Json::array();
    array.push_back(conversationObject(conversation, messages, options));
    return QString::fromUtf8(jsonDumpPretty(array, 2));
}

QString ConversationExporter::_renderMarkdown(
    const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options)
{
    QString out;
    out += QStringLiteral("# ") + conversation.title() + QStringLiteral("\n\n");
    if (options.includeMetadata) {
        // The two spaces at the end of the line are Markdown's hard line break; without them the
        // quoted lines would run together into one paragraph.
        out += QStringLiteral("> 导出时间：") + shortExportTime() + QStringLiteral("  \n");
        out += QStringLiteral("> 消息数：") + QString::number(messages.size()) + QStringLiteral("  \n");
        out += QStringLiteral("> 会话创建于：") + shortLocal(conversation.createdAt())
            + QStringLiteral("\n\n");
    }
    out += QStringLiteral("---\n\n");
    for (const ChatMessage& m : messages) {
        out += QStringLiteral("## ") + speakerLabel(m) + '\n';
        if (options.includeMetadata)
            out += '_' + shortLocal(m.createdAt()) + QStringLiteral("_\n\n");
        const QString reasoning = reasoningShown(m, options);
        if (!reasoning.isEmpty()) {
            out += QStringLiteral("> **思考过程**\n");
            // Each line gets its own quote mark, blank ones included, so reasoning with several
            // paragraphs stays in a single quote.
            for (const QString& line : reasoning.split(QLatin1Char('\n')))
                out += QStringLiteral("> ") + line + '\n';
            // The blank line ends the quote. Without it Markdown would take the first line of the
            // answer as a continuation of the quoted paragraph.
            out += '\n';
        }
        out += quoteSafe(body(m, options)) + '\n';
        if (options.includeMetadata && !m.attachments().isEmpty()) {
            // Separates the attachment list from the message text above it.
            out += '\n';
            for (const MessageAttachment& a : m.attachments())
                out += QStringLiteral("- 📎 ") + attachmentName(a) + '\n';
        }
        // The rule needs the empty line before it: dashes directly under a line of text would turn
        // that text into a heading.
        out += QStringLiteral("\n---\n\n");
    }
    // Drops the blank lines after the last rule and ends the file with exactly one line break.
    return trimRight(out) + '\n';
}

QString ConversationExporter::_renderText(
    const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options)
{
    QString out;
    out += conversation.title() + '\n';
    // The underline is as wide as the title appears, not as long as its character count: two
    // Chinese characters get four equals signs.
    out += QString(displayWidth(conversation.title()), QLatin1Char('=')) + '\n';
    out += '\n';
    if (options.includeMetadata) {
        out += QStringLiteral("导出时间：") + shortExportTime() + '\n';
        out += QStringLiteral("消息数：") + QString::number(messages.size()) + '\n';
        out += QString(40, QLatin1Char('-')) + '\n';
        out += '\n';
    }
    for (const ChatMessage& m : messages) {
        // Uses the role's label even if the message has a speaker name, unlike the Markdown and
        // HTML exports.
        out += QStringLiteral("【") + roleLabel(m.role()) + QStringLiteral("】");
        if (options.includeMetadata)
            out += QStringLiteral(" [") + shortLocal(m.createdAt()) + ']';
        out += '\n';
        out += body(m, options) + '\n';
        if (options.includeMetadata) {
            for (const MessageAttachment& a : m.attachments())
                out += QStringLiteral("  (附件: ") + attachmentName(a) + QStringLiteral(")\n");
        }
        out += '\n';
    }
    // Each message ends with an empty line; the last one is cut here together with any white space
    // that ends the text.
    return trimRight(out) + '\n';
}

// Text from the conversation, its messages and attachments is put into the page through
// escapeHtml, which is what keeps a title or message containing markup from becoming part of the
// page. New fields must go the same way.
QString ConversationExporter::_renderHtml(
    const Conversation& conversation, const QList<ChatMessage>& messages, const ExportOptions& options)
{
    const QString title = escapeHtml(conversation.title());
    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n");
    out += QStringLiteral("<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n");
    out += QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    out += QStringLiteral("<title>") + title + QStringLiteral("</title>\n");
    out += QStringLiteral("<style>\n");
    for (const char* line : kHtmlStyle)
        out += QString::fromUtf8(line) + '\n';
    out += '\n';
    out += QStringLiteral("</style></head><body><div class=\"wrap\">\n");
    out += QStringLiteral("<h1>") + title + QStringLiteral("</h1>\n");
    // The block is written even without metadata and is then empty; its style still leaves the
    // space below the heading.
    out += QStringLiteral("<div class=\"meta\">\n");
    if (options.includeMetadata) {
        out += QStringLiteral("导出时间：") + escapeHtml(shortExportTime()) + QStringLiteral(" · 消息数：")
            + QString::number(messages.size()) + '\n';
    }
    out += QStringLiteral("</div>\n");
    for (const ChatMessage& m : messages) {
        // Everything but a user message gets the assistant style. System messages do not arrive
        // here, as render has filtered them out.
        out += m.role() == MessageRole::user ? QStringLiteral("<div class=\"msg user\">\n")
                                             : QStringLiteral("<div class=\"msg assistant\">\n");
        out += QStringLiteral("<div class=\"who\">") + escapeHtml(speakerLabel(m));
        if (options.includeMetadata)
            out += QStringLiteral(" · ") + escapeHtml(shortLocal(m.createdAt()));
        out += QStringLiteral("</div>\n");
        const QString reasoning = reasoningShown(m, options);
        if (!reasoning.isEmpty())
            out += QStringLiteral("<div class=\"think\"><b>思考过程</b>") + escapeHtml(reasoning)
                + QStringLiteral("</div>\n");
        // No line break is added inside the element, because pre-wrap would show it as part of the
        // message.
        out += QStringLiteral("<div class=\"body\">") + escapeHtml(body(m, options))
            + QStringLiteral("</div>\n");
        if (options.includeMetadata && !m.attachments().isEmpty()) {
            QStringList names;
            // Each name is escaped before joining, and all of them share one line, unlike the
            // Markdown and text exports, which give each attachment its own.
            for (const MessageAttachment& a : m.attachments())
                names.push_back(escapeHtml(attachmentName(a)));
            out += QStringLiteral("<div class=\"att\">📎 ") + names.join(QStringLiteral("、"))
                + QStringLiteral("</div>\n");
        }
        out += QStringLiteral("</div>\n");
    }
    out += QStringLiteral("<footer>由 Morrowick 导出</footer>\n");
    out += QStringLiteral("</div></body></html>\n");
    return out;
}
