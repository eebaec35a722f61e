#pragma once

#include "base/keyed_turns.h"

#include <QString>

#include <chrono>

// The serial queue of one conversation's memory work (extraction after a reply, automatic
// curation): jobs of one conversation run one after another in the order of the calls, jobs of
// different conversations run independently, and a job that fails gives its error to its own
// caller only — the next job starts as usual. UI thread only; a job must not queue another job of
// its own conversation and await it.
class ConversationMemoryMutex : public KeyedTurns<QString, ConversationMemoryMutex> {
public:
    // A job asks the model up to three times and more for a curation of many memories, each call
    // bounded by its own limit and all of them by this limit counted from the job's start
    // (DeadlineBoundProvider): a job that reaches it fails by its own calls and so hands the
    // conversation's next reply its turn, never running beside it.
    static constexpr std::chrono::minutes kTurnLimit { 10 };
};
