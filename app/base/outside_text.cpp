#include "base/outside_text.h"

namespace outside_text {

namespace {

// The head of `text` of at most `length` units that ends on a whole character.
QStringView wholeHead(QStringView text, qsizetype length)
{
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.first(length);
}

} // namespace

QString cut(QStringView text, qsizetype length)
{
    length = std::max<qsizetype>(0, length);
    if (text.size() <= length)
        return text.toString();
    return wholeHead(text, length).toString() + kEllipsis;
}

QString cutUtf8(std::string_view bytes, qsizetype length)
{
    length = std::max<qsizetype>(0, length);
    // No character takes more than three bytes per UTF-16 unit, so more bytes than that are
    // more units than `length` for sure, and the head below holds `length` whole units.
    const auto bytesFor = [](qsizetype units) { return size_t(units) * 3; };
    if (bytes.size() <= bytesFor(length))
        return cut(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), length);
    const QString head = QString::fromUtf8(bytes.data(), qsizetype(bytesFor(length + 1)));
    return wholeHead(head, std::min(length, head.size())).toString() + kEllipsis;
}

} // namespace outside_text
