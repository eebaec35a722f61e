#include "import/plain_text_importer.h"

#include "base/clock.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_time.h"
#include "import/unique_ids.h"
#include "text/import_text.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

const QString kImported = QStringLiteral("imported");

// White space and its complement as script regular expressions know them ("\s", "\S").
#define MW_SPACE                                                                                             \
    "\\t\\n\\v\\f\\r "                                                                                       \
    "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}"
const QString kSpace = QStringLiteral("[" MW_SPACE "]");
const QString kNonSpace = QStringLiteral("[^" MW_SPACE "]");
#undef MW_SPACE

VectorClock importClock(const QString& id)
{
    Json map = Json::object();
    map[kImported.toStdString()] = importCounter(id);
    return VectorClock::fromJson(map);
}

ChatMessage importedMessage(
    const QString& id, const QString& conversationId, MessageRole role, const QString& content, qint64 ms)
{
    ChatMessage::Fields f;
    f.id = id;
    f.conversationId = conversationId;
    f.role = role;
    f.content = content;
    f.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = kImported;
    f.versionVector = importClock(id);
    return ChatMessage(std::move(f));
}

} // namespace

PlainTextImportResult PlainTextImporter::parse(const QString& text, const QString& conversationId) const
{
    const QStringList blocks = _splitBlocks(text);
    if (blocks.isEmpty())
        throw ImportFormatError(QStringLiteral("TXT import contains no content"));

    // The log carries no times: messages are spaced a second apart, ending about now.
    const qint64 base = Clock::instance().nowMs() - qint64(blocks.size()) * 60'000;
    qint64 running = base;
    int unrecognised = 0;
    QList<ChatMessage> messages;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString& block = blocks.at(i);
        const std::optional<MessageRole> role = _parseRoleFromPrefix(block);
        if (!role) {
            ++unrecognised;
            continue;
        }
        const QString body = _stripPrefix(block);
        running += 1000;
        const QString id = importStableHash(conversationId + QLatin1Char('|') + QString::number(i)
            + QLatin1Char('|') + toString(*role) + QLatin1Char('|') + body);
        messages.append(importedMessage(id, conversationId, *role, body, running));
    }

    PlainTextImportResult result;
    result.conversationId = conversationId;
    QList<ChatMessage> native = _tryParseNativeFormat(text, conversationId);
    if (!native.isEmpty())
        result.messages = std::move(native);
    else if (unrecognised < 4)
        result.messages = std::move(messages);
    // Four or more blocks without a role prefix: a log of some other layout, read as nothing.
    return result;
}

QStringList PlainTextImporter::_splitBlocks(const QString& text)
{
    // A break is a line feed, any white space, and a later line feed: everything from the
    // first to the last line feed of a blank run separates two blocks.
    QStringList blocks;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) != QLatin1Char('\n')) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        qsizetype lastFeed = -1;
        while (j < n && isPatternSpace(text.at(j).unicode())) {
            if (text.at(j) == QLatin1Char('\n'))
                lastFeed = j;
            ++j;
        }
        if (lastFeed < 0) {
            i = j;
            continue;
        }
        blocks.append(text.mid(start, i - start));
        start = lastFeed + 1;
        i = lastFeed + 1;
    }
    blocks.append(text.mid(start));

    QStringList kept;
    for (const QString& block : std::as_const(blocks)) {
        const QString trimmed = trimText(block);
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept;
}

std::optional<MessageRole> PlainTextImporter::_parseRoleFromPrefix(const QString& block)
{
    const QString lower = block.left(16).toLower();
    const auto startsWithWord = [&](const char16_t* word) {
        const QString w = QString::fromUtf16(word);
        return lower.startsWith(w + QChar(u'：')) || lower.startsWith(w + QLatin1Char(':'));
    };
    if (lower.startsWith(QLatin1String("user:")) || startsWithWord(u"用户"))
        return MessageRole::user;
    if (lower.startsWith(QLatin1String("assistant:")) || lower.startsWith(QLatin1String("ai:"))
        || startsWithWord(u"助手"))
        return MessageRole::assistant;
    if (lower.startsWith(QLatin1String("system:")) || startsWithWord(u"系统"))
        return MessageRole::system;
    return std::nullopt;
}

QString PlainTextImporter::_stripPrefix(const QString& block)
{
    static const QRegularExpression prefix(QStringLiteral("^(user|assistant|system|ai|用户|助手|系统)")
            + kSpace + QStringLiteral("*[:：]") + kSpace + QStringLiteral("*"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = prefix.match(block);
    return m.hasMatch() ? block.mid(m.capturedEnd()) : block;
}

QList<ChatMessage> PlainTextImporter::_tryParseNativeFormat(
    const QString& text, const QString& conversationId)
{
    QList<ChatMessage> messages;
    const QString marker = QStringLiteral("[消息]");
    if (!text.contains(marker))
        return messages;

    static const QRegularExpression conversationLine(
        QStringLiteral("\\[会话ID\\]") + kSpace + QStringLiteral("*(") + kNonSpace + QStringLiteral("+)"));
    const QRegularExpressionMatch found = conversationLine.match(text);
    const QString layoutConversationId = found.hasMatch() ? found.captured(1) : conversationId;

    static const QRegularExpression idLine(
        QStringLiteral("^id:") + kSpace + QStringLiteral("*(") + kNonSpace + QStringLiteral("+)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression roleLine(
        QStringLiteral("^role:") + kSpace + QStringLiteral("*(") + kNonSpace + QStringLiteral("+)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression timeLine(
        QStringLiteral("^time:") + kSpace + QStringLiteral("*(") + kNonSpace + QStringLiteral("+)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression contentBlock(
        QStringLiteral("content:") + kSpace + QStringLiteral("*\\n~~~~\\n([\\s\\S]*?)\\n~~~~"));

    // A repeated id would store two sections as one row; the first keeps it, the later ones
    // are numbered ("#1", "#2"), as a file read again numbers them alike.
    UniqueIds ids;
    qint64 lastMs = ImportTime::kUnknownMs;
    // Each section runs from one marker to the next, the last one to the end of the text.
    qsizetype at = text.indexOf(marker);
    while (at >= 0) {
        const qsizetype from = at + marker.size();
        const qsizetype next = text.indexOf(marker, from);
        const QString section = text.mid(from, next < 0 ? -1 : next - from);
        at = next;

        const QRegularExpressionMatch id = idLine.match(section);
        const QRegularExpressionMatch role = roleLine.match(section);
        const QRegularExpressionMatch content = contentBlock.match(section);
        if (!id.hasMatch() || !role.hasMatch() || !content.hasMatch())
            continue;
        const std::optional<MessageRole> parsedRole
            = _parseRoleFromPrefix(role.captured(1) + QLatin1Char(':'));
        if (!parsedRole)
            continue;
        // A section without a readable time follows the one before it: this layout names its
        // conversation, so an import meets the rows of the last one and must date them alike.
        const QRegularExpressionMatch time = timeLine.match(section);
        if (time.hasMatch()) {
            const QByteArray token = time.captured(1).toUtf8();
            if (const std::optional<qint64> parsed
                = ImportTime::parseIso(std::string_view(token.constData(), size_t(token.size()))))
                lastMs = *parsed;
        }
        messages.append(importedMessage(
            ids.take(id.captured(1)), layoutConversationId, *parsedRole, content.captured(1), lastMs));
    }
    return messages;
}
