/*
 * Packs citations into a tagged base64 block behind an answer, takes them out again and places
 * numbered markers in the text. Decoding first finds both tags, then reads the payload through
 * strict base64, UTF-8 and JSON steps; a failure there costs citations but not the answer text.
 * Stripping is decoding with the citations thrown away, so both cut the text at the same place.
 */
#include "ai/citation_codec.h"

#include "base/json.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace {

QString trimmedRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Everything that can be read from the payload; reading stops at the first damaged element.
QList<AiCitation> readPayload(const QString& payload)
{
    QList<AiCitation> citations;
    const auto decoded = QByteArray::fromBase64Encoding(
        payload.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters it cannot hold into '?', which the strict decoder refuses.
    if (!decoded)
        return citations;
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return citations;
    Json array;
    try {
        array = jsonParse(text);
    } catch (const std::exception&) {
        return citations;
    }
    if (!array.is_array())
        return citations;
    for (const Json& element : array) {
        // An element that is not an object is passed over and reading goes on, unlike an object
        // that fromJson rejects.
        if (!element.is_object())
            continue;
        try {
            citations.push_back(AiCitation::fromJson(element));
        } catch (const std::exception&) {
            break;
        }
    }
    return citations;
}

} // namespace

QString CitationCodec::encode(const QString& answer, const QList<AiCitation>& citations)
{
    Json array = Json::array();
    for (const AiCitation& citation : citations) {
        if (!citation.title.isEmpty() || !citation.url.isEmpty())
            array.push_back(citation.toJson());
    }
    if (array.empty())
        return answer;
    const QByteArray payload = jsonDump(array).toBase64(QByteArray::Base64Encoding);
    return answer + QLatin1Char('\n') + openTag + QString::fromLatin1(payload) + closeTag;
}

CitationDecoded CitationCodec::decode(const QString& stored)
{
    const qsizetype open = stored.indexOf(openTag);
    if (open < 0)
        return { stored, {} };
    const qsizetype close = stored.indexOf(closeTag, open);
    // Without a closing tag the text comes back whole, opening tag included.
    if (close < 0)
        return { stored, {} };
    const qsizetype payloadStart = open + openTag.size();
    CitationDecoded result;
    // This removes the newline that encode put before the tag, and also any trailing whitespace
    // the answer itself had. Text after the closing tag is not kept.
    result.content = trimmedRight(stored.left(open));
    if (close >= payloadStart)
        result.citations = readPayload(stored.mid(payloadStart, close - payloadStart).trimmed());
    return result;
}

QString CitationCodec::strip(const QString& stored)
{
    return decode(stored).content;
}

QString CitationCodec::withInlineMarkers(const QString& answer, const QList<AiCitation>& citations)
{
    struct Marker {
        qint64 offset;
        qsizetype number;
    };
    std::vector<Marker> markers;
    for (qsizetype i = 0; i < citations.size(); ++i) {
        const auto& start = citations[i].startIndex;
        if (!start || *start < 0 || *start >= answer.size())
            continue;
        qint64 offset = *start;
        // An offset between the halves of a surrogate pair would split the character.
        if (offset > 0 && answer.at(offset).isLowSurrogate() && answer.at(offset - 1).isHighSurrogate())
            --offset;
        // The number is the place in the full list, so citations without a usable offset leave
        // gaps instead of shifting the later numbers.
        markers.push_back({ offset, i + 1 });
    }
    if (markers.empty())
        return answer;
    // Highest offset first, so that each insertion leaves the lower offsets where they were.
    std::stable_sort(
        markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.offset > b.offset; });
    QString result = answer;
    qint64 lastOffset = -1;
    // With "abcdef" and starts 2 and 4, marker 2 goes in first, giving "abcd〔2〕ef", then marker 1,
    // giving "ab〔1〕cd〔2〕ef".
    for (const Marker& marker : markers) {
        // The stable sort keeps list order among equal offsets, so the first one met has the
        // lowest number.
        if (marker.offset == lastOffset)
            continue;
        lastOffset = marker.offset;
        result.insert(qsizetype(marker.offset),
            QStringLiteral("〔") + QString::number(marker.number) + QStringLiteral("〕"));
    }
    return result;
}
