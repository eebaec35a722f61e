#pragma once

#include "sync/cos_object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Reads what the bucket answers: listing pages, error bodies and the length an answer
// announces. The bucket (or whoever stands in for it) is outside: every text is held to its cap
// before it is decoded, and every step is linear in the bytes read, so an answer of any shape
// costs no more than its size.
class CosAnswerReader {
public:
    // One listing page.
    struct Page {
        QList<CosObject> objects;
        // The marker of the next page; empty when this page is the last.
        QString nextMarker;
    };
    // An element's trimmed text, of which at most the head asked for was decoded.
    struct Element {
        QString text;
        // More was there than the head.
        bool cut = false;
    };

    // The longest character reference decoded, "&" and ";" included ("&#x0010FFFF;" and the like).
    static constexpr qsizetype kMaxReferenceLength = 13;
    // The longest object key (or marker, which names one) the service gives, in UTF-8 bytes.
    static constexpr qsizetype kMaxKeyBytes = 1024;
    // The largest object size believed: far above any the service stores, and low enough that a
    // listing's sizes add up without overflow.
    static constexpr qint64 kMaxListedSize = qint64(1) << 46;
    // The short message of an error answer, in UTF-16 units before the "…".
    static constexpr qsizetype kMessageLength = 160;

    // Every object of one page and the next marker. Fails with the user's words when the page
    // holds more than `maxEntries` entries, or a key or marker longer than any the service gives.
    static Page readListingPage(const QByteArray& body, int maxEntries);
    // A short message from an error body: its Message element (or message), else the body;
    // cut to 160 units and "…".
    static QString shortMessage(const QByteArray& body);
    // The Content-Length an answer announces: plain decimal digits only, else none.
    static std::optional<qint64> announcedLength(const QByteArray& value);

    // The first `name` element of `xml`, trimmed, its head of at most `maxRawLength` units
    // decoded; empty when there is none or it is never closed.
    static Element element(QStringView xml, QStringView name, qsizetype maxRawLength);
    // `raw` trimmed, its head of at most `maxRawLength` units decoded; `more` says that `raw` is
    // itself only the head of the text.
    static Element readText(QStringView raw, qsizetype maxRawLength, bool more);
    // The five named entities and numeric references; anything else stays as written.
    static QString decodeEntities(QStringView text);

    static QString tooManyObjectsText() { return QStringLiteral("列举失败：云端返回的文件过多"); }
    static QString keyTooLongText() { return QStringLiteral("列举失败：云端返回的文件名过长"); }
};
