#pragma once

// What a commit of imported messages came to.
struct ImportOutcome {
    // Messages handed to the store (blank ones are not), whatever the store made of them.
    int imported = 0;
    // Messages this commit added or whose stored text, role, speaker or attachments it changed;
    // a message already stored as it stands in the file (or only its version counters merged)
    // is not counted, so importing the same export again reports 0.
    int changed = 0;
    // Conflict records that the store's merges reported.
    int conflicts = 0;
};
