#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

// One piece of a styled run: text with its marks, an inline formula or a citation chip.
struct InlineSpan {
    enum class Kind { text, formula, chip };
    enum class Mark { plain, boldAccent, bold, emphasis, strike, highlight, code, link };

    Kind kind = Kind::text;
    Mark mark = Mark::plain;
    QString text; // the text shown (for a chip, its number as shown)
    QString formula; // an inline formula's cleaned source
    qint64 citation = 0; // a chip's number

    bool operator==(const InlineSpan& other) const = default;
};

// The inline half of the Markdown view, without any layout: formulas are cut out first so that
// their characters never count as styling marks, then the marks are found left to right.
class MarkdownInline {
public:
    struct MathExtract {
        QString text; // the input with each formula replaced by its placeholder
        QMap<qint64, QString> formulas; // placeholder number -> cleaned formula source
    };

    static constexpr char16_t kPlaceholderOpen = 0xE000;
    static constexpr char16_t kPlaceholderClose = 0xE001;

    // The spans of one block's text.
    static QList<InlineSpan> _inline(const QString& text);

    static MathExtract _extractInlineMath(const QString& text);

    // The position of the closing token that matches an opening already read before `start`,
    // counting nested openings; -1 when the text ends first.
    static qsizetype findClose(QStringView text, qsizetype start, QStringView open, QStringView close);

    // The formula source without stray \( \) and $ delimiters, trimmed.
    static QString _unwrapMath(const QString& source);

    // "\frac12" -> "\frac{1}{2}" and the same for \dfrac and \tfrac.
    static QString _normalizeLatex(const QString& source);

    // Plain text with placeholders and stray placeholder characters removed.
    static QString cleanPlain(QStringView text);

    // A citation's or placeholder's digits as a number; none when they exceed 64 bits.
    static std::optional<qint64> readNumber(QStringView digits);
};
