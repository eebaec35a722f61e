/*
 * Reads JSON chat exports of differing shapes into conversations with messages. The bytes go
 * through decode, which strips a byte-order mark and outer white space and builds the tree. Then
 * either the first conversation found in the nesting or the ones in a top-level array go to
 * parseConversation, which turns the entries of the message list into messages one by one. Missing
 * ids and times are filled in from the file's own content, so that a later import of the same file
 * can match the earlier one. Input that cannot be recognised ends in an ImportFormatError with a
 * text for the user.
 */
#include "import/deepseek_json_importer.h"

#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_time.h"
#include "import/unique_ids.h"
#include "text/import_text.h"

#include <QDateTime>
#include <QSet>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Serves as the device id of imported messages and as the one key in their version vectors. Rows
// from earlier imports carry it, so another value would make the same message look as if it came
// from a different device.
const QString kImported = QStringLiteral("imported");
// The tags searched for in message text. _extractBody writes the same tags from its own literals,
// so both places must change together.
const QString kThinkingOpen = QStringLiteral("<thinking>");
const QString kThinkingClose = QStringLiteral("</thinking>");

// The value as text, or empty when it is absent or null.
QString textOrEmpty(const JsonTree::Value& value)
{
    return value.present() ? value.text() : QString();
}

bool isAllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Whitespace or one of the punctuation marks that do not tell two reasoning texts apart.
bool isDedupNoise(char32_t c)
{
    switch (c) {
    case U'，':
    case U'。':
    case U'、':
    case U'；':
    case U'：':
    case U'！':
    case U'？':
    case U',':
    case U'.':
    case U';':
    case U':':
    case U'!':
    case U'?':
        return true;
    default:
        return isPatternSpace(c);
    }
}

// Reduces a reasoning text to what is compared: lower case, without white space and the listed
// marks. "Hello, World." becomes "helloworld", and a piece of nothing but marks becomes empty. The
// form is for comparing; the text that is kept stays as written.
QString dedupNormalForm(const QString& piece)
{
    const QString lower = piece.toLower();
    QString out;
    out.reserve(lower.size());
    for (const QChar c : lower) {
        if (!isDedupNoise(c.unicode()))
            out.append(c);
    }
    return out;
}

// The thousand possible import vectors, built once and shared by every message.
const VectorClock& importClock(int counter)
{
    // A function-local static is built on first use, and the language makes other threads wait
    // until it is complete. Entry n - 1 holds counter n.
    static const std::vector<VectorClock> clocks = [] {
        std::vector<VectorClock> all;
        all.reserve(1000);
        for (int n = 1; n <= 1000; ++n) {
            Json map = Json::object();
            map[kImported.toStdString()] = n;
            all.push_back(VectorClock::fromJson(map));
        }
        return all;
    }();
    // The counter must lie in 1 to 1000. Beyond that at() throws std::out_of_range: 0 turns into
    // the largest size_t, 1001 into index 1000.
    return clocks.at(size_t(counter - 1));
}

} // namespace

DeepSeekImportResult DeepSeekJsonImporter::parse(const QString& text, bool isTeamJson) const
{
    return parseUtf8(text.toUtf8(), isTeamJson);
}

DeepSeekImportResult DeepSeekJsonImporter::parseUtf8(QByteArray utf8, bool isTeamJson) const
{
    const std::shared_ptr<const JsonTree> tree = decode(std::move(utf8));
    return parseFirst(*tree, isTeamJson);
}

QList<DeepSeekImportResult> DeepSeekJsonImporter::parseAllUtf8(QByteArray utf8, bool isTeamJson) const
{
    const std::shared_ptr<const JsonTree> tree = decode(std::move(utf8));
    QList<DeepSeekImportResult> all;
    const JsonTree::Value root = tree->root();
    if (root.isArray()) {
        std::vector<JsonTree::Value> conversations;
        for (const JsonTree::Value& element : root.elements()) {
            if (element.isObject() && _messagesOf(element).exists())
                conversations.push_back(element);
        }
        // A lone conversation is left to parseFirst below, which also searches nested wrappers.
        // With two or more, those without a usable message are dropped: three conversations of
        // which one is blank give two results.
        if (conversations.size() >= 2) {
            ConversationOptions options;
            // Without this, one conversation without messages would throw and take the others down
            // with it.
            options.allowEmpty = true;
            options.isTeamJson = isTeamJson;
            for (const JsonTree::Value& conversation : conversations) {
                DeepSeekImportResult result = parseConversation(conversation, options);
                if (!result.messages.isEmpty())
                    all.append(std::move(result));
            }
        }
    }
    // One conversation, or several of which none has a message: read as any file is, with the
    // failure that names what was found.
    if (all.isEmpty())
        all.append(parseFirst(*tree, isTeamJson));
    return all;
}

std::shared_ptr<const JsonTree> DeepSeekJsonImporter::decode(QByteArray utf8)
{
    // A byte-order mark, wherever the first one stands, is not part of the document.
    const qsizetype mark = utf8.indexOf("\xEF\xBB\xBF");
    if (mark >= 0)
        utf8.remove(mark, 3);
    const std::string_view whole(utf8.constData(), size_t(utf8.size()));
    const std::string_view trimmed = trimUtf8(whole);
    if (trimmed.empty())
        throw ImportFormatError(
            QStringLiteral("文件是空的，没有读到任何内容。请确认选择的是导出的 JSON 文件。"));
    // The offset is worked out while both views still point into the buffer, as the edits below
    // invalidate them. Cutting the end first keeps the offset right: for two spaces, "{}" and a
    // line break, begin is 2, truncate leaves 4 bytes, and removing the first 2 leaves "{}".
    const qsizetype begin = trimmed.data() - whole.data();
    utf8.truncate(begin + qsizetype(trimmed.size()));
    if (begin > 0)
        utf8.remove(0, begin);
    try {
        return JsonTree::parse(std::move(utf8));
    } catch (const JsonTree::SyntaxError& error) {
        throw ImportFormatError(QStringLiteral("不是合法的 JSON（") + error.message()
            + QStringLiteral("）。如果文件是从别处复制的，请确认内容完整、未被截断。"));
    }
}

DeepSeekImportResult DeepSeekJsonImporter::parseFirst(const JsonTree& tree, bool isTeamJson) const
{
    const JsonTree::Value conversation = _locateConversation(tree.root(), 0);
    // failNotFound throws for whatever root it is given, so below this the conversation exists.
    if (!conversation.exists())
        failNotFound(tree.root());
    ConversationOptions options;
    options.isTeamJson = isTeamJson;
    return parseConversation(conversation, options);
}

DeepSeekImportResult DeepSeekJsonImporter::parseConversation(const JsonTree::Value& conversation) const
{
    return parseConversation(conversation, ConversationOptions {});
}

DeepSeekImportResult DeepSeekJsonImporter::parseConversation(const Json& conversation) const
{
    return parseConversation(conversation, ConversationOptions {});
}

DeepSeekImportResult DeepSeekJsonImporter::parseConversation(
    const Json& conversation, const ConversationOptions& options) const
{
    // Written out and parsed again, so that a Json value is read by the same code as a file.
    const std::shared_ptr<const JsonTree> tree = JsonTree::parse(jsonDump(conversation));
    return parseConversation(tree->root(), options);
}

DeepSeekImportResult DeepSeekJsonImporter::parseConversation(
    const JsonTree::Value& conversation, const ConversationOptions& options) const
{
    DeepSeekImportResult result;
    const JsonTree::Value idValue = conversation.firstPresent({ "conversation_id", "id" });
    if (idValue.exists())
        result.conversationId = idValue.text();
    // Also catches an id that is present but empty. The hash covers the title and inserted_at:
    // title "A" and time "5" give the text "conversation:A:5". Nothing from outside the file goes
    // in, so the same file derives the same id again.
    if (result.conversationId.isEmpty()) {
        result.conversationId
            = _stableHash(QStringLiteral("conversation:") + textOrEmpty(conversation.get("title"))
                + QLatin1Char(':') + textOrEmpty(conversation.get("inserted_at")));
    }

    const std::vector<JsonTree::Value> elements = _messagesOf(conversation).elements();
    result.messages.reserve(qsizetype(elements.size()));
    // Two equal turns without ids of their own derive one id, and files repeat ids too: each
    // message keeps one of its own, or the store would merge them into one.
    UniqueIds ids;
    // Our own export names its time and its number of messages, and writes each message's
    // content as it is stored; taken as written, a re-import says the same as the stored row.
    const bool ownExport
        = conversation.get("exported_at").isString() && conversation.get("message_count").isNumber();
    // A message without a time of its own follows the one before it, so the file's order
    // holds; the first ones take the conversation's time. Never the clock of this run: each
    // import would date (and version) them anew, and a message the user deleted would come
    // back as a conflict with its own tombstone.
    qint64 lastMs = ImportTime::kUnknownMs;
    try {
        lastMs = _messageTime(conversation).value_or(ImportTime::kUnknownMs);
    } catch (const ImportFormatError&) {
        // A conversation time out of range only stands in for missing ones; the fixed one serves.
    }
    for (const JsonTree::Value& element : elements) {
        if (!element.isObject())
            continue;
        // Unlike the conversation's time above, a message time out of range is not caught here and
        // ends the import with its error.
        const std::optional<qint64> own = _messageTime(element);
        // With a conversation time of 50 and message times of none, 100, none and 200, the
        // messages get 50, 100, 100 and 200. This runs before the test for content, so a message
        // dropped below still moves the time on.
        if (own)
            lastMs = *own;
        ChatMessage message
            = _parseMessage(element, result.conversationId, ownExport, lastMs, own.has_value());
        // The caller's hook gets the raw element along with the parsed message. It runs before the
        // test for content and the choice of a unique id, so both apply to what it returns.
        if (options.transformMessage)
            message = options.transformMessage(element, message);
        if (trimText(message.content()).isEmpty() && message.attachments().isEmpty())
            continue;
        const QString id = ids.take(message.id());
        // The counter in a version vector is derived from the id, so a new id needs a new vector.
        // The time is read back from the message, as the hook may have changed it.
        if (id != message.id())
            message = message.copyWith({ .id = id,
                .versionVector
                = own ? _clockFor(id, message.createdAt().toMSecsSinceEpoch()) : _untimedClock() });
        result.messages.append(std::move(message));
    }
    // With allowEmpty set the empty result goes back to the caller, as parseAllUtf8 needs. The
    // count in the text covers the whole list, entries that are not objects included.
    if (result.messages.isEmpty() && !options.allowEmpty) {
        throw ImportFormatError(QStringLiteral("找到了 ") + QString::number(elements.size())
            + QStringLiteral(
                " 条消息记录，但没有一条能被识别出正文。支持 role + content，也支持 DeepSeek 导出的 "
                "fragments 结构（fragments[].type=REQUEST/RESPONSE/THINK + fragments[].content）。"));
    }

    const JsonTree::Value title = conversation.get("title");
    if (title.present())
        result.title = title.text();
    if (options.isTeamJson) {
        const JsonTree::Value group = conversation.get("is_group");
        // A JSON true is needed; the string "true" or the number 1 leaves the flag false.
        result.isGroup = group.isBool() && group.boolean();
        const JsonTree::Value members = conversation.get("member_ids");
        for (const JsonTree::Value& member : members.elements())
            result.memberIds.append(member.text());
    }
    return result;
}

// Searches depth first and returns the first match: the object itself if it has messages, then the
// usual wrapper keys, then arrays under whatever key. For a root object whose "data" object holds
// a "conversations" array, the root is at depth 0, data at 1, the array at 2 and its conversations
// at 3.
JsonTree::Value DeepSeekJsonImporter::_locateConversation(const JsonTree::Value& value, int depth)
{
    // Values down to depth 4 are examined; the limit bounds the recursion on deeply nested files.
    if (depth > 4)
        return {};
    if (value.isArray()) {
        for (const JsonTree::Value& element : value.elements()) {
            const JsonTree::Value found = _locateConversation(element, depth + 1);
            if (found.exists())
                return found;
        }
        return {};
    }
    if (!value.isObject())
        return {};
    const JsonTree::Value messages = _messagesOf(value);
    if (messages.size() > 0)
        return value;
    for (const std::string_view key : { "data", "conversations", "chats", "items", "history", "results" }) {
        const JsonTree::Value inner = value.get(key);
        if (!inner.isArray() && !inner.isObject())
            continue;
        const JsonTree::Value found = _locateConversation(inner, depth + 1);
        if (found.exists())
            return found;
    }
    for (const JsonTree::Member& member : value.members()) {
        // Unlike under the wrapper keys above, an object under another name is not entered.
        if (!member.value.isArray())
            continue;
        const JsonTree::Value found = _locateConversation(member.value, depth + 1);
        if (found.exists())
            return found;
    }
    // An empty message list still marks a conversation, if nothing better was found.
    if (messages.exists())
        return value;
    return {};
}

JsonTree::Value DeepSeekJsonImporter::_messagesOf(const JsonTree::Value& object)
{
    // The first key that holds an array wins, even an empty one; a key with another kind of value
    // is passed over.
    for (const std::string_view key : { "messages", "chat_messages", "msgs" }) {
        const JsonTree::Value list = object.get(key);
        if (list.isArray())
            return list;
    }
    return {};
}

std::optional<qint64> DeepSeekJsonImporter::_messageTime(const JsonTree::Value& message)
{
    // The order is the priority, so a creation time goes before updated_at. The first present key
    // decides alone: if its value cannot be read as a time, the later ones are not tried and the
    // message counts as having none.
    const JsonTree::Value timeValue = message.firstPresent({ "inserted_at", "created_at", "create_time",
        "createdAt", "timestamp", "time", "updated_at", "date" });
    if (!timeValue.exists())
        return std::nullopt;
    return _parseTime(timeValue);
}

ChatMessage DeepSeekJsonImporter::_parseMessage(
    const JsonTree::Value& message, const QString& conversationId, bool ownExport, qint64 ms, bool ownTime)
{
    const JsonTree::Value roleValue = message.firstPresent({ "role", "author", "sender" });
    const QString roleText = roleValue.exists() ? roleValue.text().toLower() : QString();
    std::optional<MessageRole> role;
    if (roleValue.exists())
        role = _parseRole(roleText);
    // An unknown role such as "tool" is handled like a missing one. _guessRole returns a role in
    // each case, so the optional is set from here on.
    if (!role)
        role = _guessRole(message);

    // Rebuilt, the content would lose the line break that the chat runner stores after a
    // reasoning block and whatever white space ends the answer, and would no longer be the
    // same message as the stored one.
    const JsonTree::Value written = message.get("content");
    const QString content = ownExport && written.isString() && !trimText(written.toQString()).isEmpty()
        ? written.toQString()
        : _extractBody(message);

    QString id;
    const JsonTree::Value idValue = message.firstPresent({ "id", "message_id", "msg_id" });
    if (idValue.exists())
        id = idValue.text();
    if (id.isEmpty()) {
        // Joins conversation id, role, content and inserted_at, giving "c1|user|Hi|" when there is
        // no time. The role goes in as the file writes it, in lower case, not as resolved.
        // Changing any part would give messages without ids another id than earlier imports
        // stored, and they would come in a second time.
        id = _stableHash(conversationId + QLatin1Char('|')
            + (roleValue.exists() ? roleText : QStringLiteral("null")) + QLatin1Char('|') + content
            + QLatin1Char('|') + textOrEmpty(message.get("inserted_at")));
    }

    ChatMessage::Fields f;
    f.id = id;
    f.conversationId = conversationId;
    f.role = *role;
    f.content = content;
    f.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kImported;
    f.versionVector = ownTime ? _clockFor(id, ms) : _untimedClock();
    f.attachments = attachmentsOf(message);
    const JsonTree::Value speakerName = message.get("speaker_name");
    if (speakerName.present())
        f.speakerName = speakerName.text();
    const JsonTree::Value speakerId = message.get("speaker_id");
    if (speakerId.present())
        f.speakerId = speakerId.text();
    return ChatMessage(std::move(f));
}

QList<MessageAttachment> DeepSeekJsonImporter::attachmentsOf(const JsonTree::Value& message)
{
    // As our own export writes them. A location is kept as the text it is: what it names on
    // another device means nothing here, and only files inside our own folders are ever opened.
    QList<MessageAttachment> attachments;
    for (const JsonTree::Value& element : message.get("attachments").elements()) {
        if (!element.isObject())
            continue;
        const JsonTree::Value type = element.get("type");
        const JsonTree::Value location = element.get("location");
        // Type and location must both be strings, or the entry is left out; a missing file name or
        // MIME type is just left unset.
        if (!type.isString() || !location.isString())
            continue;
        const JsonTree::Value fileName = element.get("fileName");
        const JsonTree::Value mimeType = element.get("mimeType");
        attachments.append(MessageAttachment(type.toQString(), location.toQString(),
            fileName.isString() ? std::optional<QString>(fileName.toQString()) : std::nullopt,
            mimeType.isString() ? std::optional<QString>(mimeType.toQString()) : std::nullopt));
    }
    return attachments;
}

// Expects lower-case text and compares the whole of it. No result means unknown, which leaves the
// choice to _guessRole.
std::optional<MessageRole> DeepSeekJsonImporter::_parseRole(const QString& roleText)
{
    if (roleText == QLatin1String("user") || roleText == QLatin1String("human") || roleText == u"用户")
        return MessageRole::user;
    if (roleText == QLatin1String("assistant") || roleText == QLatin1String("ai")
        || roleText == QLatin1String("model") || roleText == u"助手" || roleText == u"大模型")
        return MessageRole::assistant;
    if (roleText == QLatin1String("system") || roleText == u"系统")
        return MessageRole::system;
    return std::nullopt;
}

QString DeepSeekJsonImporter::kindOf(const JsonTree::Value& element)
{
    const JsonTree::Value kind = element.firstPresent({ "type", "role" });
    // Upper case lets the callers test with contains whatever the file's spelling: "response" and
    // "RESPONSE" are alike.
    return kind.exists() ? kind.text().toUpper() : QString();
}

// The first fragment of a recognised kind decides. A fragment of type FILE matches nothing, so
// with RESPONSE after it the answer is assistant; with no match at all the message counts as the
// user's.
MessageRole DeepSeekJsonImporter::_guessRole(const JsonTree::Value& message)
{
    const JsonTree::Value fragments = message.firstPresent({ "fragments", "parts" });
    for (const JsonTree::Value& element : fragments.elements()) {
        if (!element.isObject())
            continue;
        const QString kind = kindOf(element);
        if (kind.contains(QLatin1String("RESPONSE")) || kind.contains(QLatin1String("THINK"))
            || kind.contains(QLatin1String("ANSWER")))
            return MessageRole::assistant;
        if (kind.contains(QLatin1String("REQUEST")) || kind.contains(QLatin1String("USER"))
            || kind.contains(QLatin1String("QUERY")))
            return MessageRole::user;
    }
    return MessageRole::user;
}

// Gathers answer text and reasoning into two lists, from the direct keys first and then from the
// fragments in order, and joins them at the end. The reasoning goes in front inside one thinking
// block, the body after it on a new line.
QString DeepSeekJsonImporter::_extractBody(const JsonTree::Value& message)
{
    QStringList bodies;
    QStringList reasoning;
    // Absent keys need no check, as _contentToText gives empty text for them. A body with thinking
    // tags is split, so that embedded reasoning joins the other reasoning and can be compared with
    // it.
    const auto addBody = [&](const JsonTree::Value& value) {
        const QString text = trimText(_contentToText(value));
        if (text.isEmpty())
            return;
        if (!text.contains(kThinkingOpen)) {
            bodies.append(text);
            return;
        }
        const BodyParts parts = _stripEmbeddedThinking(text);
        if (!parts.body.isEmpty())
            bodies.append(parts.body);
        if (!parts.reasoning.isEmpty())
            reasoning.append(parts.reasoning);
    };
    const auto addReasoning = [&](const JsonTree::Value& value) {
        const QString text = trimText(_contentToText(value));
        if (!text.isEmpty())
            reasoning.append(text);
    };

    addBody(message.get("content"));
    addReasoning(message.get("reasoning_content"));
    addReasoning(message.get("thinking_content"));
    addReasoning(message.get("reasoning"));

    const JsonTree::Value fragments = message.firstPresent({ "fragments", "parts", "contents" });
    for (const JsonTree::Value& element : fragments.elements()) {
        if (element.isString()) {
            addBody(element);
        } else if (element.isObject()) {
            const QString kind = kindOf(element);
            const JsonTree::Value text = element.firstPresent({ "content", "text", "value" });
            // Any kind that is not reasoning counts as body, an unlabelled fragment too.
            if (kind.contains(QLatin1String("THINK")) || kind.contains(QLatin1String("REASON"))
                || kind.contains(QLatin1String("COT")))
                addReasoning(text);
            else
                addBody(text);
        }
    }

    // Tried only while no body has turned up, so a text repeated under these keys is not added
    // twice. Reasoning found alone does not stop the search.
    if (bodies.isEmpty()) {
        const JsonTree::Value nested = message.firstPresent({ "message", "data" });
        if (nested.isObject())
            addBody(nested.get("content"));
    }
    if (bodies.isEmpty())
        addBody(message.firstPresent({ "text", "body", "value" }));

    const QString body = bodies.size() == 1 ? bodies.first() : trimText(bodies.join(QStringLiteral("\n\n")));
    const QString thinking = _dedupThinking(reasoning);
    if (thinking.isEmpty())
        return body;
    // Sized once: a long export builds this for every reply, and growing it piece by piece
    // reallocated each answer.
    static constexpr QLatin1String open("<thinking>\n");
    static constexpr QLatin1String close("\n</thinking>");
    QString out;
    // The tags with their line breaks take 11 and 12 characters. For reasoning of 5 and a body of
    // 2 that makes 11 + 5 + 12 + 1 + 2 = 31, the 1 being the line break before the body.
    out.reserve(open.size() + thinking.size() + close.size() + (body.isEmpty() ? 0 : 1 + body.size()));
    out.append(open).append(thinking).append(close);
    if (!body.isEmpty())
        out.append(QLatin1Char('\n')).append(body);
    return out;
}

// Flattens a value to text by recursion. A list of two objects whose "text" is "A" and "B" becomes
// two lines, A and B; parts without text leave no blank line.
QString DeepSeekJsonImporter::_contentToText(const JsonTree::Value& value)
{
    if (!value.exists())
        return {};
    switch (value.kind()) {
    case JsonTree::Kind::string:
        return value.toQString();
    case JsonTree::Kind::integer:
    case JsonTree::Kind::real:
    case JsonTree::Kind::boolean:
        return value.text();
    case JsonTree::Kind::array: {
        QStringList parts;
        for (const JsonTree::Value& element : value.elements()) {
            const QString text = _contentToText(element);
            if (!text.isEmpty())
                parts.append(text);
        }
        return parts.join(QLatin1Char('\n'));
    }
    case JsonTree::Kind::object:
        // The first key that yields text wins. A number or boolean directly under one of these
        // keys is passed over, though it counts as text when it is the value itself or stands in a
        // list.
        for (const std::string_view key : { "text", "content", "value", "body", "message" }) {
            const JsonTree::Value inner = value.get(key);
            if (inner.isString() && !inner.string().empty())
                return inner.toQString();
            if (inner.isArray() || inner.isObject()) {
                const QString text = _contentToText(inner);
                if (!text.isEmpty())
                    return text;
            }
        }
        return {};
    case JsonTree::Kind::null:
        return {};
    }
    return {};
}

DeepSeekJsonImporter::BodyParts DeepSeekJsonImporter::_stripEmbeddedThinking(const QString& text)
{
    // Each block runs from "<thinking>" to the nearest "</thinking>" after it; an opening tag
    // without a closing one is ordinary text.
    QStringList inner;
    QString body;
    qsizetype from = 0;
    // For the letter a, a block around x and then b, open is 1 and close is 12 (1 + 10 for the tag
    // + 1). The a goes to the body, the x to the reasoning, and from moves to 23, where b starts.
    for (;;) {
        const qsizetype open = text.indexOf(kThinkingOpen, from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(kThinkingClose, open + kThinkingOpen.size());
        if (close < 0)
            break;
        body += QStringView(text).mid(from, open - from);
        inner.append(trimText(text.mid(open + kThinkingOpen.size(), close - open - kThinkingOpen.size())));
        from = close + kThinkingClose.size();
    }
    // Without a complete block the text is returned as it came.
    if (inner.isEmpty())
        return { text, {} };
    body += QStringView(text).mid(from);
    return { trimText(body), trimText(inner.join(QStringLiteral("\n\n"))) };
}

QString DeepSeekJsonImporter::_dedupThinking(const QStringList& pieces)
{
    if (pieces.size() == 1)
        return dedupNormalForm(pieces.first()).isEmpty() ? QString() : pieces.first();
    // Exact repeats are found by hash among every kept piece; containment is tested against the
    // latest kept pieces only, where a repeat stands (the content's block and the same text in
    // a reasoning key), so that a file of thousands of pieces is not read pairwise.
    constexpr qsizetype kContainmentWindow = 8;
    QStringList kept;
    QStringList keptForms;
    QSet<QString> seenForms;
    for (const QString& piece : pieces) {
        QString form = dedupNormalForm(piece);
        if (form.isEmpty() || seenForms.contains(form))
            continue;
        bool repeated = false;
        // Goes back from the newest kept form: with 20 kept, indices 19 down to 12. Containment in
        // either direction counts as a repeat, and the piece that came first stays.
        for (qsizetype i = keptForms.size() - 1; i >= 0 && i >= keptForms.size() - kContainmentWindow; --i) {
            const QString& other = keptForms[i];
            if (other.contains(form) || form.contains(other)) {
                repeated = true;
                break;
            }
        }
        if (repeated)
            continue;
        kept.append(piece);
        // The set takes its copy before the move below gives the form away.
        seenForms.insert(form);
        keptForms.append(std::move(form));
    }
    return kept.join(QStringLiteral("\n\n"));
}

std::optional<qint64> DeepSeekJsonImporter::_parseTime(const JsonTree::Value& value)
{
    if (value.isNumber())
        return _msToUtc(value.number());
    // Declared out here because text may view its bytes until the end of the function.
    QByteArray converted;
    std::string_view text;
    if (value.isString()) {
        text = value.string();
    } else {
        converted = value.text().toUtf8();
        text = std::string_view(converted.constData(), size_t(converted.size()));
    }
    text = trimUtf8(text);
    // Digits alone are read as an epoch number before the date forms are tried, so the string
    // "1700000000" and the number 1700000000 give the same time.
    if (isAllDigits(text)) {
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars leaves number at 0 when the digits exceed a double's range, at roughly 309 of
        // them. Infinity is passed on instead, so that the value is judged as too large and not
        // taken for the epoch itself.
        if (error == std::errc::result_out_of_range)
            return _msToUtc(std::numeric_limits<double>::infinity());
        if (error == std::errc() && end == text.data() + text.size())
            return _msToUtc(number);
        return std::nullopt;
    }
    if (const std::optional<qint64> iso = ImportTime::parseIso(text))
        return *iso;
    if (const std::optional<qint64> loose
        = ImportTime::parseLooseDate(QString::fromUtf8(text.data(), qsizetype(text.size()))))
        return *loose;
    // Text that fits no form counts as no time, so the message takes the one before it.
    return std::nullopt;
}

qint64 DeepSeekJsonImporter::_msToUtc(double value)
{
    return ImportTime::fromEpochNumber(value);
}

VectorClock DeepSeekJsonImporter::_clockFor(const QString& id, qint64 ms)
{
    // Hangs on the id and the time alone, as in "m1|1700000000000", so importing the same message
    // again gives an equal vector rather than a newer one.
    return importClock(importCounter(id + QLatin1Char('|') + QString::number(ms)));
}

VectorClock DeepSeekJsonImporter::_untimedClock()
{
    // The lowest counter: a row that an earlier import stored with a counter taken from its
    // run's clock is never behind it, so the merge keeps that row (and a deletion of it).
    return importClock(1);
}

QString DeepSeekJsonImporter::_stableHash(const QString& text)
{
    return importStableHash(text);
}

void DeepSeekJsonImporter::failNotFound(const JsonTree::Value& root)
{
    QString detail;
    switch (root.kind()) {
    case JsonTree::Kind::array:
        detail = QStringLiteral("顶层是数组，但里面没有含 messages 的会话对象");
        break;
    case JsonTree::Kind::object: {
        QStringList keys;
        for (const JsonTree::Member& member : root.members()) {
            // Lists at most eight keys, so an object with thousands of them does not flood the
            // message.
            if (keys.size() == 8)
                break;
            keys.append(QString::fromUtf8(member.key.data(), qsizetype(member.key.size())));
        }
        detail = QStringLiteral("顶层是对象，键为 ") + keys.join(QStringLiteral(", "))
            + QStringLiteral("，但找不到 messages 数组");
        break;
    }
    case JsonTree::Kind::string:
        detail = QStringLiteral("顶层是 String");
        break;
    case JsonTree::Kind::integer:
        detail = QStringLiteral("顶层是 int");
        break;
    case JsonTree::Kind::real:
        detail = QStringLiteral("顶层是 double");
        break;
    case JsonTree::Kind::boolean:
        detail = QStringLiteral("顶层是 bool");
        break;
    case JsonTree::Kind::null:
        detail = QStringLiteral("顶层是 Null");
        break;
    }
    throw ImportFormatError(QStringLiteral("无法识别为对话导出文件：") + detail);
}
