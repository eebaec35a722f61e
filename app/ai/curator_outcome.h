#pragma once

#include <QtGlobal>

// What one curation run did to a conversation's memories.
struct CuratorOutcome {
    int memoriesBefore = 0;
    int memoriesAfter = 0;
    qint64 tokensBefore = 0;
    qint64 tokensAfter = 0;
    int modelCalls = 0;
};
