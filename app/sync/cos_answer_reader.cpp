/*
 * Picks values out of a bucket's XML answers by plain text search rather than with an XML parser.
 * A listing page is split into its entries, whose fields pass through element() to find the tag
 * pair and readText() to trim, cap and decode; error bodies are searched as bytes and join at
 * readText(). The cut flag travels with each text, so a caller can tell a shortened value from a
 * whole one. An overlong key or marker ends the listing with an error, while an unreadable time or
 * size only counts as unknown.
 */
#include "sync/cos_answer_reader.h"

#include "base/outside_text.h"
#include "sync/cos_error.h"
#include "text/import_text.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Longer times and sizes than these are none the service writes: they read as unknown.
constexpr qsizetype kMaxTimeLength = 64;
constexpr qsizetype kMaxSizeLength = 32;

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

// Takes what stands between "&" and ";": "amp" gives "&", and both "#65" and "#x41" give "A".
std::optional<char32_t> reference(QStringView name)
{
    if (name == u"amp")
        return U'&';
    if (name == u"lt")
        return U'<';
    if (name == u"gt")
        return U'>';
    if (name == u"quot")
        return U'"';
    if (name == u"apos")
        return U'\'';
    // A lone "#" must stop here, as the next lines read the character after it.
    if (name.size() < 2 || name.front() != u'#')
        return std::nullopt;
    bool ok = false;
    const bool hex = name.at(1) == u'x' || name.at(1) == u'X';
    const uint code = hex ? name.sliced(2).toUInt(&ok, 16) : name.sliced(1).toUInt(&ok, 10);
    // Zero, surrogate halves and values past 0x10FFFF stand for no character a text may hold, so
    // such a reference stays undecoded.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return char32_t(code);
}

// A key or a marker: refused when longer than any the service gives, before and after decoding.
QString keyText(QStringView xml, QStringView name)
{
    // The raw cap is 1024 * 13 = 13312 units, so a key of 1024 ASCII characters still fits when
    // each is written as the longest reference. The byte count after decoding is the real limit:
    // 400 Chinese characters of three bytes each make 1200 and are refused.
    const auto read = CosAnswerReader::element(
        xml, name, CosAnswerReader::kMaxKeyBytes * CosAnswerReader::kMaxReferenceLength);
    if (read.cut || read.text.toUtf8().size() > CosAnswerReader::kMaxKeyBytes)
        throw CosError(CosAnswerReader::keyTooLongText());
    return read.text;
}

} // namespace

QString CosAnswerReader::decodeEntities(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out.append(c);
            ++i;
            continue;
        }
        // Only as far as the longest reference: a text of nothing but "&" is read once.
        const QStringView window = text.sliced(i + 1, std::min(kMaxReferenceLength - 1, text.size() - i - 1));
        const qsizetype end = window.indexOf(u';');
        const std::optional<char32_t> decoded = end < 0 ? std::nullopt : reference(window.first(end));
        // An "&" that starts no known reference is copied alone and reading resumes right behind
        // it, so "&&amp;" becomes "&&".
        if (!decoded) {
            out.append(c);
            ++i;
            continue;
        }
        const char32_t codePoint = *decoded;
        out.append(QString::fromUcs4(&codePoint, 1));
        // `end` counts from behind the "&", so two more units cover the "&" and the ";": for
        // "&amp;" it is 3 and the step is 5. Decoded text is not read again, which keeps
        // "&amp;lt;" as "&lt;".
        i += end + 2;
    }
    return out;
}

CosAnswerReader::Element CosAnswerReader::element(QStringView xml, QStringView name, qsizetype maxRawLength)
{
    // Only the bare tag matches; one written with attributes is not found.
    const QString open = QLatin1Char('<') + name.toString() + QLatin1Char('>');
    const qsizetype start = xml.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype textStart = start + open.size();
    const qsizetype end = xml.indexOf(QStringLiteral("</") + name.toString() + QLatin1Char('>'), textStart);
    if (end < 0)
        return {};
    return readText(xml.sliced(textStart, end - textStart), maxRawLength, false);
}

CosAnswerReader::Element CosAnswerReader::readText(QStringView raw, qsizetype maxRawLength, bool more)
{
    const QStringView text = trimmed(raw);
    if (text.size() <= maxRawLength && !more)
        return { decodeEntities(text), false };
    // With `more` set the text may be shorter than the cap, hence the clamp, and it still counts
    // as cut. A reference split by the cap stays as written.
    return { decodeEntities(text.first(std::clamp<qsizetype>(maxRawLength, 0, text.size()))), true };
}

CosAnswerReader::Page CosAnswerReader::readListingPage(const QByteArray& bytes, int maxEntries)
{
    const QString body = QString::fromUtf8(bytes);
    Page page;
    static const QString open = QStringLiteral("<Contents>");
    static const QString close = QStringLiteral("</Contents>");
    qsizetype at = 0;
    int onPage = 0;
    while ((at = body.indexOf(open, at)) >= 0) {
        const qsizetype end = body.indexOf(close, at + open.size());
        if (end < 0)
            break;
        // Counted before the key is read, so entries without a key use up the limit too.
        if (++onPage > maxEntries)
            throw CosError(tooManyObjectsText());
        const QStringView entry = QStringView(body).sliced(at + open.size(), end - at - open.size());
        // Moved on before the key check, or an entry without a key would be found again forever.
        at = end + close.size();
        CosObject object;
        object.key = keyText(entry, u"Key");
        if (object.key.isEmpty())
            continue;
        const Element time = element(entry, u"LastModified", kMaxTimeLength);
        // A cut time is not parsed at all, since its head alone could read as a different time.
        const QDateTime modified
            = time.cut ? QDateTime() : QDateTime::fromString(time.text, Qt::ISODateWithMs);
        if (modified.isValid())
            object.lastModified = modified.toUTC();
        const Element size = element(entry, u"Size", kMaxSizeLength);
        bool sizeRead = false;
        const qint64 value = size.cut ? 0 : size.text.toLongLong(&sizeRead);
        // A size no object has counts as unknown, like one that does not read.
        object.size = sizeRead && value >= 0 && value <= kMaxListedSize ? value : 0;
        page.objects.append(object);
    }
    if (body.contains(QLatin1String("<IsTruncated>true</IsTruncated>")))
        page.nextMarker = keyText(body, u"NextMarker");
    return page;
}

QString CosAnswerReader::shortMessage(const QByteArray& bytes)
{
    const qsizetype maxRaw = kMessageLength * kMaxReferenceLength;
    for (const QByteArray& name : { QByteArrayLiteral("Message"), QByteArrayLiteral("message") }) {
        const QByteArray open = '<' + name + '>';
        const qsizetype start = bytes.indexOf(open);
        if (start < 0)
            continue;
        const qsizetype textStart = start + open.size();
        const qsizetype end = bytes.indexOf("</" + name + '>', textStart);
        if (end < 0)
            continue;
        // Of a message of any length, only the bytes that can make the longest raw text are decoded.
        const QByteArrayView raw = QByteArrayView(bytes).sliced(textStart, end - textStart);
        // One UTF-16 unit takes at most three UTF-8 bytes, so 2080 * 3 + 3 = 6243 bytes fill the
        // raw cap even if the last character is broken.
        const qsizetype head = std::min(raw.size(), maxRaw * 3 + 3);
        const Element message = readText(QString::fromUtf8(raw.first(head)), maxRaw, head < raw.size());
        if (message.text.isEmpty())
            continue;
        // Long references shrink when decoded: 2080 raw units of 13-unit references to letters
        // leave just 160, which shows no sign of the cut, so the ellipsis is added here.
        if (message.cut && message.text.size() <= kMessageLength)
            return message.text + outside_text::kEllipsis;
        return outside_text::cut(message.text, kMessageLength);
    }
    // The message goes into a text for the user: one of any length is cut like a plain body.
    return outside_text::cutUtf8(std::string_view(bytes.constData(), size_t(bytes.size())), kMessageLength);
}

std::optional<qint64> CosAnswerReader::announcedLength(const QByteArray& value)
{
    const QByteArray digits = value.trimmed();
    // Eighteen digits stay below the largest qint64.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 length = 0;
    // Read digit by digit because a number parser would also take a sign, as in "+5".
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + (c - '0');
    }
    return length;
}
