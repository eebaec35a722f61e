/*
 * Turns a chat log into messages in two passes. The first walks the lines: a speaker mark closes
 * the open turn and starts the next, a stamp right after the mark is cut off and read, and
 * unmarked lines join the open turn. The second gives each turn a time, a made-up one when it has
 * no readable stamp, and derives the id from that time, the role and the text. A change in how
 * stamps are read therefore changes the ids too.
 */
#include "import/spec_based_importer.h"

#include "base/clock.h"
#include "import/import_time.h"
#include "import/unique_ids.h"
#include "text/import_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

// "\s" of script regular expressions, which also counts the wide spaces of CJK text.
#define MW_SPACE                                                                                             \
    "[\\t\\n\\v\\f\\r "                                                                                      \
    "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]"

const QString kDevice = QStringLiteral("imported-llm");
constexpr qint64 kStartBackMs = 2'592'000'000LL; // 30 days
// A time pattern comes from a model reply: longer ones are not trusted, and the time spent
// matching one is bounded so a pattern that backtracks wildly cannot stall a large import.
constexpr int kMaxPatternChars = 200;
constexpr int kMaxStampSubject = 1000;
constexpr qint64 kPatternBudgetMs = 1500;

struct Turn {
    bool user = true;
    QString text;
    std::optional<qint64> time;
};

// Trims the end alone, so the indentation of a continued line, as in pasted code, stays.
QString trimEnd(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        // A low surrogate is half of a character above U+FFFF, which cannot be judged by one unit,
        // so trimming stops there.
        if (c.isLowSurrogate() || !isTrimSpace(c.unicode()))
            break;
        --end;
    }
    return text.left(end);
}

const std::vector<QRegularExpression>& builtInStamps()
{
    // Each pattern is anchored at the start and also takes the spaces after the stamp; the first
    // to match wins. The last accepts a time alone, such as "[19:44]".
    static const std::vector<QRegularExpression> patterns {
        QRegularExpression(QStringLiteral("^\\[" MW_SPACE "*\\d{4}[-/]\\d{1,2}[-/]\\d{1,2}" MW_SPACE
                                          "+\\d{1,2}:\\d{2}(?::\\d{2})?" MW_SPACE "*\\]" MW_SPACE "*")),
        QRegularExpression(QStringLiteral(
            "^\\d{4}[-/]\\d{1,2}[-/]\\d{1,2}" MW_SPACE "+\\d{1,2}:\\d{2}(?::\\d{2})?" MW_SPACE "*")),
        QRegularExpression(QStringLiteral("^\\[?\\d{1,2}[-/]\\d{1,2}[-/]\\d{2,4}" MW_SPACE
                                          "+\\d{1,2}:\\d{2}(?::\\d{2})?\\]?" MW_SPACE "*")),
        QRegularExpression(QStringLiteral("^\\[?\\d{1,2}:\\d{2}(?::\\d{2})?\\]?" MW_SPACE "*")),
    };
    return patterns;
}

// The format's own stamp pattern, or none when it is blank, too long or does not compile.
std::optional<QRegularExpression> specStamp(const ImportFormatSpec& spec)
{
    if (!spec.hasTimePattern() || spec.timePattern->size() > kMaxPatternChars)
        return std::nullopt;
    // The group keeps "^" in force for every alternative: without it, "a|b" would let b match in
    // mid-line.
    QRegularExpression pattern(QStringLiteral("^(?:") + *spec.timePattern + QStringLiteral(")" MW_SPACE "*"));
    if (!pattern.isValid())
        return std::nullopt;
    return pattern;
}

// One instance serves a whole parse, as the time spent on the format's own pattern adds up across
// its turns; once the budget is gone, the built-in patterns work alone.
class StampStripper {
public:
    explicit StampStripper(const ImportFormatSpec& spec)
        : own_(specStamp(spec))
    {
    }

    // Removes a leading stamp from `text`; the stamp's time, when it can be read.
    std::optional<qint64> strip(QString& text)
    {
        if (own_ && spent_ < kPatternBudgetMs) {
            QElapsedTimer timer;
            timer.start();
            const QRegularExpressionMatch match = own_->match(text.left(kMaxStampSubject));
            spent_ += timer.elapsed();
            if (match.hasMatch())
                return take(text, match);
        }
        for (const QRegularExpression& pattern : builtInStamps()) {
            const QRegularExpressionMatch match = pattern.match(text);
            if (match.hasMatch())
                return take(text, match);
        }
        return std::nullopt;
    }

private:
    // The stamp leaves the text even when its time cannot be read; the turn is then treated like
    // one without a stamp.
    static std::optional<qint64> take(QString& text, const QRegularExpressionMatch& match)
    {
        const QString stamp = trimText(match.captured(0));
        text = trimTextStart(text.mid(match.capturedEnd()));
        return SpecBasedImporter::parseTime(stamp);
    }

    std::optional<QRegularExpression> own_;
    qint64 spent_ = 0;
};

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The time written as "2026-11-19 11:44:00.000Z": the ids of earlier imports were made from it.
QString idTimeText(qint64 ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate d = t.date();
    const QTime c = t.time();
    const int year = d.year();
    const int absYear = std::abs(year);
    // The sign is set apart so that the padding counts digits only: year -44 becomes "-0044".
    QString yearText = QString::number(absYear);
    if (absYear < 1000)
        yearText = yearText.rightJustified(4, QLatin1Char('0'));
    if (year < 0)
        yearText.prepend(QLatin1Char('-'));
    // This text goes into the hash, so changing one character of the layout would give every turn
    // a new id.
    return yearText + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day())
        + QLatin1Char(' ') + twoDigits(c.hour()) + QLatin1Char(':') + twoDigits(c.minute()) + QLatin1Char(':')
        + twoDigits(c.second()) + QLatin1Char('.')
        + QStringLiteral("%1").arg(c.msec(), 3, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

VectorClock importedClock()
{
    Json map = Json::object();
    map[kDevice.toStdString()] = 1;
    return VectorClock::fromJson(map);
}

} // namespace

const QStringList& SpecBasedImporter::builtInUserMarkers()
{
    // Marks are compared exactly, so each letter case and each colon, ASCII or full-width, needs
    // an entry of its own. Their order here is free, as parse() sorts them by length.
    static const QStringList markers {
        QStringLiteral("【我】"),
        QStringLiteral("我:"),
        QStringLiteral("我："),
        QStringLiteral("User:"),
        QStringLiteral("user:"),
        QStringLiteral("USER:"),
        QStringLiteral("用户:"),
        QStringLiteral("用户："),
        QStringLiteral("Me:"),
        QStringLiteral("me:"),
        QStringLiteral("Human:"),
        QStringLiteral("human:"),
        QStringLiteral("Q:"),
        QStringLiteral("Q："),
        QStringLiteral("问:"),
        QStringLiteral("问："),
    };
    return markers;
}

const QStringList& SpecBasedImporter::builtInAssistantMarkers()
{
    static const QStringList markers {
        QStringLiteral("【AI】"),
        QStringLiteral("【助手】"),
        QStringLiteral("AI:"),
        QStringLiteral("AI："),
        QStringLiteral("Assistant:"),
        QStringLiteral("assistant:"),
        QStringLiteral("ASSISTANT:"),
        QStringLiteral("ChatGPT:"),
        QStringLiteral("GPT:"),
        QStringLiteral("DeepSeek:"),
        QStringLiteral("deepseek:"),
        QStringLiteral("助手:"),
        QStringLiteral("助手："),
        QStringLiteral("模型:"),
        QStringLiteral("A:"),
        QStringLiteral("A："),
        QStringLiteral("答:"),
        QStringLiteral("答："),
    };
    return markers;
}

SpecParseResult SpecBasedImporter::parse(
    const QString& text, const QString& conversationId, const ImportFormatSpec& spec) const
{
    const bool hasMarkers = spec.isValid();
    const bool strict = spec.anchored && hasMarkers;
    const QStringList& userSet = hasMarkers ? spec.userMarkers : builtInUserMarkers();
    const QStringList& assistantSet = hasMarkers ? spec.assistantMarkers : builtInAssistantMarkers();

    // Longest first, so "AI助手:" wins over "AI" on the same line.
    QStringList markers;
    for (const QString& m : userSet + assistantSet)
        if (!markers.contains(m))
            markers.append(m);
    std::stable_sort(markers.begin(), markers.end(),
        [](const QString& a, const QString& b) { return a.size() > b.size(); });

    SpecParseResult result;
    QList<Turn> turns;
    StampStripper stamps(spec);
    std::optional<bool> role; // true: the user
    std::optional<qint64> time;
    QStringList buffer;
    // Closes the open turn with the role and time that hold at this moment. A turn of blank lines
    // alone leaves no trace.
    const auto flush = [&] {
        if (!role || buffer.isEmpty())
            return;
        const QString joined = trimText(buffer.join(QLatin1Char('\n')));
        buffer.clear();
        if (!joined.isEmpty())
            turns.append(Turn { *role, joined, time });
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The body keeps the indentation for the content, while the test text drops it so that an
        // indented mark still counts.
        const QString body = trimEnd(line);
        const QString test = trimText(line);
        const QString* marker = nullptr;
        for (const QString& m : markers) {
            if (test.startsWith(m)) {
                marker = &m;
                break;
            }
        }
        if (!marker) {
            // Blank lines inside a turn are kept as well, which preserves its paragraphs; flush()
            // trims those at the ends.
            if (role)
                buffer.append(body);
            else if (strict && !test.isEmpty())
                result.unclassifiedLines.append(test);
            continue;
        }
        // Must come before role and time are overwritten, or the finished turn would get those of
        // the next.
        flush();
        // A mark found in both lists counts as the user's.
        role = userSet.contains(*marker);
        QString rest = trimTextStart(test.mid(marker->size()));
        // For "User: [2026-11-19 19:44] hi" the rest goes in as "[2026-11-19 19:44] hi" and comes
        // out as "hi". Without a stamp the time becomes none, so the previous turn's time is not
        // carried over.
        time = stamps.strip(rest);
        if (!rest.isEmpty())
            buffer.append(rest);
    }
    flush();

    // Base for turns without a stamp: the first gets 30 days ago plus one second, the next one
    // second more. After a stamp later than this base, they continue from that stamp.
    qint64 running = Clock::instance().nowMs() - kStartBackMs;
    const VectorClock clock = importedClock();
    // A log stamped to the minute gives equal turns of one minute (the same short reply sent
    // twice) one id; each keeps one of its own.
    UniqueIds ids;
    for (const Turn& turn : turns) {
        const QString content = trimText(turn.text);
        if (content.isEmpty())
            continue;
        const qint64 at = turn.time ? *turn.time : running + 1000;
        ChatMessage::Fields f;
        f.id = ids.take(messageId(conversationId, at, turn.user, content));
        f.conversationId = conversationId;
        f.role = turn.user ? MessageRole::user : MessageRole::assistant;
        f.content = content;
        f.createdAt = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
        f.updatedAt = f.createdAt;
        f.deviceId = kDevice;
        f.versionVector = clock;
        result.messages.append(ChatMessage(std::move(f)));
        // Taking the larger value keeps the made-up times rising when a stamp is older than the
        // turns before it.
        running = std::max(running, at);
    }
    return result;
}

// Tries the forms in turn: number, month and day, ISO, year first, year last. The number test
// precedes the rest, so a bare "20261119" is a count since the epoch, not a date.
std::optional<qint64> SpecBasedImporter::parseTime(const QString& stamp)
{
    QString text = stamp;
    text.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    text = trimText(text);
    if (text.isEmpty())
        return std::nullopt;

    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
    if (number.match(text).hasMatch())
        return ImportTime::fromEpochNumber(text.toDouble());

    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A log's stamps are the writer's wall-clock time, like an ISO time without a zone: every
    // form below is read as local time. Reading them as UTC, or not at all, dated the turns
    // hours off or (through the running time) a month early.
    static const QRegularExpression monthDay(
        QStringLiteral("^(\\d{1,2})-(\\d{1,2})" MW_SPACE "+(\\d{1,2}):(\\d{2})"));
    const QRegularExpressionMatch md = monthDay.match(text);
    if (md.hasMatch()) {
        const int year = Clock::instance().nowLocal().date().year();
        return ImportTime::fromLocalFields(year, md.captured(1).toInt(), md.captured(2).toInt(),
            md.captured(3).toInt(), md.captured(4).toInt(), 0);
    }
    // parseIso() reads through a view into these bytes, so the array must stay alive during the
    // call.
    const QByteArray utf8 = text.toUtf8();
    if (const std::optional<qint64> iso
        = ImportTime::parseIso(std::string_view(utf8.constData(), size_t(utf8.size()))))
        return iso;
    // The shapes that the stamp patterns strip but ISO 8601 refuses: one-digit fields
    // ("2026-1-2 3:04") and the year last ("11-19-2026 19:44", month first unless it cannot be).
    static const QRegularExpression yearFirst(QStringLiteral(
        "^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:" MW_SPACE "+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    static const QRegularExpression yearLast(QStringLiteral(
        "^(\\d{1,2})-(\\d{1,2})-(\\d{2}|\\d{4})(?:" MW_SPACE "+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    // A group that took no part gives an empty text, and toInt() turns that into 0: a date alone
    // means midnight.
    if (const QRegularExpressionMatch m = yearFirst.match(text); m.hasMatch()) {
        return ImportTime::fromLocalFields(m.captured(1).toInt(), m.captured(2).toInt(),
            m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    }
    if (const QRegularExpressionMatch m = yearLast.match(text); m.hasMatch()) {
        int month = m.captured(1).toInt();
        int day = m.captured(2).toInt();
        // Month first is the default: "3-4-2026" is March 4. In "19-11-2026" 19 cannot be a month
        // and 11 can, so they change places and give November 19.
        if (month > 12 && day <= 12)
            std::swap(month, day);
        int year = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            year += 2000;
        return ImportTime::fromLocalFields(
            year, month, day, m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    }
    return std::nullopt;
}

QString SpecBasedImporter::messageId(
    const QString& conversationId, qint64 timeMs, bool user, const QString& content)
{
    // For example "c1|2026-11-19 11:44:00.000Z|user|hi". The role is spelled out, so the id does
    // not hang on the values of the enum. The same four inputs always give the same id, which lets
    // UniqueIds notice equal turns.
    const QString key = conversationId + QLatin1Char('|') + idTimeText(timeMs) + QLatin1Char('|')
        + (user ? QStringLiteral("user") : QStringLiteral("assistant")) + QLatin1Char('|') + content;
    return QStringLiteral("llm-")
        + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}
