#pragma once

// What a commit of imported messages came to.
struct ImportOutcome {
    // Messages handed to the store (blank ones are not), whatever the store made of them.
    int imported = 0;
    // Conflict records that the store's merges reported.
    int conflicts = 0;
};
