#include "ai/context/token_estimator.h"

#include "data/models/chat_message.h"

#include <cmath>
#include <cstdint>

namespace {

inline unsigned heavyUnit(std::uint32_t u)
{
    // Unsigned wrap-around turns each inclusive range test into one comparison, and the sum of
    // booleans keeps the loop free of branches.
    return unsigned(u - 0x3040u < 0xC0u) // U+3040–U+30FF hiragana, katakana
        + unsigned(u - 0x3400u < 0x19C0u) // U+3400–U+4DBF extension A
        + unsigned(u - 0x4E00u < 0x5200u) // U+4E00–U+9FFF unified ideographs
        + unsigned(u - 0xF900u < 0x200u) // U+F900–U+FAFF compatibility ideographs
        + unsigned(u - 0xFF00u < 0x66u); // U+FF00–U+FF65 full-width forms
}

inline unsigned isHighSurrogate(std::uint32_t u)
{
    return unsigned(u - 0xD800u < 0x400u);
}

inline unsigned isLowSurrogate(std::uint32_t u)
{
    return unsigned(u - 0xDC00u < 0x400u);
}

} // namespace

qint64 TokenEstimator::estimate(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return 0;
    const char16_t* units = text.utf16();
    // A surrogate pair is one light code point. A high surrogate directly followed by a low one
    // always forms a pair when walking from the start (a low surrogate never opens one), so the
    // pairs can be counted position by position.
    std::uint64_t heavy = 0;
    std::uint64_t pairs = 0;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const std::uint32_t u = units[i];
        heavy += heavyUnit(u);
        pairs += isHighSurrogate(u) & isLowSurrogate(units[i + 1]);
    }
    heavy += heavyUnit(units[n - 1]);
    const std::uint64_t codePoints = std::uint64_t(n) - pairs;
    const std::uint64_t light = codePoints - heavy;
    // Each product rounded to double, then the sum: 25 light code points give 7.000000000000001
    // and therefore 8. The screens show these exact numbers.
    const double heavyWeight = double(heavy) * 0.65;
    const double lightWeight = double(light) * 0.28;
    return qint64(std::ceil(heavyWeight + lightWeight));
}

qint64 TokenEstimator::estimateMessage(const ChatMessage& message)
{
    return estimate(message.content()) + perMessageOverhead;
}

qint64 TokenEstimator::estimateMessages(const QList<ChatMessage>& messages)
{
    qint64 total = 0;
    for (const ChatMessage& message : messages)
        total += estimateMessage(message);
    return total;
}
