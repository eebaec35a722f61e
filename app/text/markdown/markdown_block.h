#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One block of model output as the line-based block pass cuts it.
struct MarkdownBlock {
    enum class Kind { code, displayMath, rule, heading, table, quote, listItem, paragraph };

    Kind kind = Kind::paragraph;
    // Code text, formula source, heading, quote, item or paragraph text (not yet styled).
    QString text;
    // Heading level 1 to 4.
    int level = 0;
    // A heading on the very first line of the content gets no space above.
    bool firstLine = false;
    // List item: the marker as shown ("•" or the number with its dot as written), whether it is
    // numbered, and how many white-space characters indent it.
    QString marker;
    bool numbered = false;
    int indent = 0;
    // Table: the header row first; rows may differ in length.
    QList<QStringList> rows;

    bool operator==(const MarkdownBlock& other) const = default;
};
