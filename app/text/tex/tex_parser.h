#pragma once

#include "text/tex/tex_node.h"

#include <QString>

#include <optional>

// Reads the TeX subset that the formula engine lays out. Throws TexParseError for anything it
// does not know (an unknown command or environment, a missing argument or brace, a group nested
// deeper than kMaxDepth, a source longer than kMaxLength), so the caller can show the source.
class TexParser {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr qsizetype kMaxLength = 20000;

    static TexList parse(const QString& source);

private:
    struct Token {
        enum class Type { end, command, character, beginGroup, endGroup, superscript, subscript, alignTab };
        Type type = Type::end;
        QString name; // command name without backslash
        char32_t ch = 0;
    };

    explicit TexParser(const QString& source, int depth = 0);

    Token peek();
    Token next();
    void skipSpaces();
    bool atStop();
    bool atLineBreak();
    [[noreturn]] void fail(const QString& why) const;

    TexList parseList();
    // A list that `\\` may break into lines set one below the other.
    TexList parseLines();
    TexList parseArgument();
    QString parseRawArgument();
    QString parseOptionalRaw();
    void parseAtom(TexList& list);
    void parseCommand(const QString& name, TexList& list);
    void parseCharacter(char32_t c, TexList& list);
    void attachScript(TexList& list, bool superscript, TexList script);
    TexNode parseText(int weight, bool italic);
    TexNode parseEnvironment(const QString& name);
    QString parseDelimiter();
    TexList parseNested(const QString& source);
    // A TeX dimension (optional sign, number, unit) read from the source, in mu.
    double parseDimensionMu();
    double dimensionFrom(const QString& spec);
    bool readDimension(const QString& text, qsizetype& at, double& mu) const;
    // The commands beyond symbols, fractions, roots, fonts and environments (see
    // tex_parser_commands.cpp); false when the name is none of them.
    bool parseLayoutCommand(const QString& name, TexList& list);
    // \dots and its kin: centred before a binary operator, a relation or an integral.
    QString dotsFor(const QString& name);

    struct DepthGuard {
        explicit DepthGuard(TexParser* p);
        ~DepthGuard() { --parser->depth_; }
        TexParser* parser;
    };

    QString src_;
    qsizetype pos_ = 0;
    int depth_ = 0;
    bool pendingNot_ = false;
    std::optional<TexNode> tag_; // \tag: set at the right of the whole formula
};
