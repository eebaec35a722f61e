/*
 * Checks that cutting UTF-8 bytes and cutting the same text already held as a QString give one
 * result. A table pairs an input and a length with the expected text, and one loop runs both
 * functions over it.
 */
#include "base/outside_text.h"

#include <gtest/gtest.h>

#include <string>

// The one cut every reader of outside text uses: at most the length, a character never split,
// "…" after anything left out; from UTF-8 bytes only the head that can fill the length is read.
TEST(OutsideText, CutsToTheLengthOnAWholeCharacter)
{
    const QString face = QStringLiteral("😀");
    const QString e = QStringLiteral("…");
    struct Case {
        const char* name;
        std::string bytes;
        qsizetype length;
        QString expected;
    };
    // Lengths count UTF-16 units, and a face takes two of them. With length 4, "abc😀" keeps only
    // "abc", since the pair would need units 4 and 5; with length 5, two faces use 4 units and the
    // third no longer fits.
    const Case cases[] = {
        { "empty", "", 4, QString() },
        { "at the length", "abcd", 4, QStringLiteral("abcd") },
        { "one over", "abcde", 4, QStringLiteral("abcd") + e },
        { "three bytes a character, at the length", "拒拒拒拒", 4, QStringLiteral("拒拒拒拒") },
        { "three bytes a character, one over", "拒拒拒拒拒", 4, QStringLiteral("拒拒拒拒") + e },
        { "a surrogate pair across the cut", "abc😀", 4, QStringLiteral("abc") + e },
        { "surrogate pairs up to the cut", "😀😀😀", 4, face + face + e },
        { "a megabyte of one byte", std::string(1 << 20, 'x'), 4, QStringLiteral("xxxx") + e },
        { "a megabyte of three bytes", QString(1 << 18, QChar(u'拒')).toStdString(), 4,
            QStringLiteral("拒拒拒拒") + e },
        { "a megabyte of four bytes", QString(face).repeated(1 << 18).toStdString(), 5, face + face + e },
        { "bytes that are no UTF-8", std::string(1 << 20, '\xff'), 2, QStringLiteral("\uFFFD\uFFFD") + e },
        { "a character cut in the bytes read", "abc" + QString(1000, QChar(u'拒')).toStdString(), 4,
            QStringLiteral("abc拒") + e },
        { "nothing asked for", "abc", 0, e },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outside_text::cutUtf8(c.bytes, c.length), c.expected);
        // fromStdString decodes the whole input before the cut, so agreement here shows that
        // reading only a head of the bytes loses nothing.
        EXPECT_EQ(outside_text::cut(QString::fromStdString(c.bytes), c.length), c.expected);
    }
}
