// Reads any bytes as the bucket may answer: the first line as the length an answer announces,
// the rest as a listing page and as an error body. The reader refuses with its own two texts
// and nothing else; what it accepts holds to the bounds the client relies on (entries per page,
// key and marker lengths, sizes), the short message is cut, and entity decoding never makes a
// text longer. Seeds hold fields of nothing but "&": a reader that searched ahead for every "&"
// would take seconds over one of them, and the run's time-out reports it.
#include "base/outside_text.h"
#include "sync/cos_answer_reader.h"
#include "sync/cos_error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kMaxEntries = 50;

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checkLength(const QByteArray& line)
{
    const std::optional<qint64> length = CosAnswerReader::announcedLength(line);
    if (!length)
        return;
    bool ok = false;
    check(line.trimmed().toLongLong(&ok) == *length && ok && *length >= 0);
}

void checkPage(const QByteArray& body)
{
    CosAnswerReader::Page page;
    try {
        page = CosAnswerReader::readListingPage(body, kMaxEntries);
    } catch (const CosError& error) {
        check(error.message() == CosAnswerReader::tooManyObjectsText()
            || error.message() == CosAnswerReader::keyTooLongText());
        return;
    }
    check(page.objects.size() <= kMaxEntries);
    for (const CosObject& object : page.objects) {
        check(!object.key.isEmpty() && object.key.toUtf8().size() <= CosAnswerReader::kMaxKeyBytes);
        check(object.size >= 0 && object.size <= CosAnswerReader::kMaxListedSize);
        check(!object.lastModified || object.lastModified->timeSpec() == Qt::UTC);
    }
    check(page.nextMarker.toUtf8().size() <= CosAnswerReader::kMaxKeyBytes);
}

void checkMessage(const QByteArray& body)
{
    const QString message = CosAnswerReader::shortMessage(body);
    check(message.size() <= CosAnswerReader::kMessageLength + 1);
    if (message.size() == CosAnswerReader::kMessageLength + 1)
        check(message.back() == outside_text::kEllipsis);
}

void checkDecoding(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    check(CosAnswerReader::decodeEntities(text).size() <= text.size());
    const CosAnswerReader::Element key = CosAnswerReader::element(text, u"Key", 64);
    check(key.text.size() <= 64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = bytes.indexOf('\n');
    const QByteArray line = lineEnd < 0 ? bytes : bytes.first(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : bytes.sliced(lineEnd + 1);
    checkLength(line);
    checkPage(body);
    checkMessage(body);
    checkDecoding(body);
    return 0;
}
