#include "ai/context/token_estimator.h"
#include "data/models/chat_message.h"

#include <gtest/gtest.h>

namespace {

QString repeated(char32_t codePoint, int count)
{
    // Built by hand: fromUcs4 would drop U+FEFF as a byte-order mark.
    QString one;
    if (codePoint > 0xFFFF)
        one = QString(QChar(QChar::highSurrogate(codePoint))) + QChar(QChar::lowSurrogate(codePoint));
    else
        one = QChar(char16_t(codePoint));
    return one.repeated(count);
}

QString units(std::initializer_list<char16_t> list)
{
    return QString(reinterpret_cast<const QChar*>(list.begin()), qsizetype(list.size()));
}

} // namespace

TEST(TokenEstimator, RoundsTheDoubleSumUp)
{
    struct Case {
        QString text;
        qint64 tokens;
    };
    const Case cases[] = {
        { QString(), 0 },
        { QStringLiteral("a"), 1 },
        { QStringLiteral("abc"), 1 },
        { QStringLiteral("abcd"), 2 },
        // 25 × 0.28 is 7.000000000000001 in double precision, and so on.
        { QString(25, QLatin1Char('x')), 8 },
        { QString(50, QLatin1Char('x')), 15 },
        { QString(100, QLatin1Char('x')), 29 },
        { repeated(U'中', 1), 1 },
        { repeated(U'中', 2), 2 },
        { repeated(U'中', 3), 2 },
        { repeated(U'中', 10), 7 },
        { repeated(U'中', 20), 13 },
        { repeated(U'中', 100), 65 },
        { QStringLiteral("中文abc"), 3 },
        { QStringLiteral(" \t\n"), 1 },
        // Longer than any window: one pass, same rule.
        { repeated(U'中', 200000), 130000 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TokenEstimator::estimate(c.text), c.tokens) << c.text.left(20).toStdString();
}

TEST(TokenEstimator, ClassesFollowTheRangesExactly)
{
    // Ten copies tell the classes apart: ten heavy code points give 7 (6.5), ten light ones 3 (2.8).
    struct Case {
        char32_t codePoint;
        bool heavy;
    };
    const Case cases[] = {
        { 0x303F, false },
        { 0x3000, false },
        { 0x3002, false }, // CJK symbols and punctuation are light
        { 0x3040, true },
        { 0x3042, true },
        { 0x30FF, true },
        { 0x3100, false },
        { 0x33FF, false },
        { 0x3400, true },
        { 0x4DBF, true },
        { 0x4DC0, false },
        { 0x4DFF, false },
        { 0x4E00, true },
        { 0x9FFF, true },
        { 0xA000, false },
        { 0xF8FF, false },
        { 0xF900, true },
        { 0xFAFF, true },
        { 0xFB00, false },
        { 0xFEFF, false },
        { 0xFF00, true },
        { 0xFF21, true },
        { 0xFF65, true },
        { 0xFF66, false },
        { 0xFF71, false },
        { 0xFFFD, false },
        { 0x20000, false }, // CJK extension B lies above U+FFFF
        { 0x1F600, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokenEstimator::estimate(repeated(c.codePoint, 10)), c.heavy ? 7 : 3)
            << std::hex << "U+" << quint32(c.codePoint);
    }
}

TEST(TokenEstimator, SurrogatesPairOnlyInOrder)
{
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    struct Case {
        QString text;
        qint64 tokens;
        const char* what;
    };
    const Case cases[] = {
        { units({ high, low }), 1, "one emoji" },
        // Four code points (1.12) and not eight units (2.24).
        { repeated(0x1F600, 4), 2, "four emoji" },
        { repeated(0x1F600, 10), 3, "ten emoji" },
        // Three emoji are 0.84; a lone high surrogate at the end is a fourth light code point.
        { repeated(0x1F600, 3) + QChar(high), 2, "lone high at the end" },
        // Ten copies of each pattern: 20 code points give 6, 30 give 9, 50 give 15.
        { units({ low, high, low }).repeated(10), 6, "lone low, then a pair" },
        { units({ high, high, low }).repeated(10), 6, "lone high, then a pair" },
        { units({ low, high, u'x' }).repeated(10), 9, "a reversed pair is two code points" },
        { units({ low, low, high, high, u'x' }).repeated(10), 15, "no pairs at all" },
        { QStringLiteral("a") + units({ high }) + QStringLiteral("b"), 1, "high before a letter" },
        { (QStringLiteral("a") + units({ high }) + QStringLiteral("b")).repeated(10), 9,
            "high before a letter, ten times" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TokenEstimator::estimate(c.text), c.tokens) << c.what;
}

TEST(TokenEstimator, MessagesCostFourMoreEach)
{
    const auto message = [](const QString& content) {
        return ChatMessage::create(
            content, QStringLiteral("conv"), QStringLiteral("device"), MessageRole::user);
    };
    EXPECT_EQ(TokenEstimator::estimateMessage(message(QString())), 4);
    EXPECT_EQ(TokenEstimator::estimateMessages({}), 0);
    EXPECT_EQ(
        TokenEstimator::estimateMessages({ message(QStringLiteral("中文")), message(QStringLiteral("ab")) }),
        (2 + 4) + (1 + 4));
}
