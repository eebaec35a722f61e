#pragma once

#include <QStringList>

// The memories judged relevant to a question (possibly none, possibly with repeats).
struct MemorySearchOutcome {
    QStringList memoryIds;
};
