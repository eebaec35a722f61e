#pragma once

#include "data/models/conversation.h"

#include <QtGlobal>

#include <optional>

// How a conversation row from another device joins the one stored here. Its fields change in
// two groups, each settled by its own time:
// - the update time, which moves with every message and orders the list: the later one stays;
// - what the user edits without moving the list (title, pin, members, with the group flag they
//   belong to): the side with the later edit stamp. A stamp beats no stamp, since a row without
//   one holds what it had before anyone edited it on a build that keeps stamps; when neither
//   side has one, the group goes with the later update time, as it always did.
// Equal times keep what is stored, and the creation time is never moved back.
class ConversationMerge {
public:
    // Which groups the incoming row wins.
    struct Decision {
        bool order = false;
        bool edits = false;
        bool writes() const { return order || edits; }
    };

    static Decision decide(const Conversation& stored, const Conversation& incoming);
    // The row to store: the stored one with the groups the decision gives to `incoming`.
    static Conversation join(const Conversation& stored, const Conversation& incoming, Decision decision);
};
