#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the model answers to a batch extraction: the memories it found in a stretch of messages,
// and how it grouped and tightened the ones just added. An answer is outside input: whatever it
// holds, these either read it or throw.
class MemoryBatchReply {
public:
    struct Item {
        QString summary;
        double importance = 0.5;
        QStringList tags;
    };

    // The memories with a summary, in answer order. Throws when an importance is not a number
    // or tags are not a list.
    static QList<Item> readItems(const QString& reply);

    struct Group {
        // Which of the memories just added stands for the group.
        int keep = 0;
        // Its tightened text, trimmed; empty when the group gave none.
        QString refined;
    };

    // The groups whose "keep" names one of the `count` memories just added, in answer order;
    // empty when the answer holds none. Throws when "groups" is not a list or a "keep" is not a
    // number.
    static QList<Group> readGroups(const QString& reply, int count);
};
