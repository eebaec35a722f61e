#pragma once

#include "data/models/conversation.h"

#include <QtGlobal>

#include <optional>

// How a conversation row from another device joins the one stored here. Each of its fields
// settles by a time of its own:
// - the update time, which moves with every message and orders the list: the later one as held
//   here stays (a time past this device's bound held to it, as OutsideStamps holds it), then the
//   later one as written; the same write, however each side held it, is no later one;
// - the title, the pin and the members (with the group flag they belong to), which the user
//   edits without moving the list: each goes to the side whose stamp for it is the later. A
//   stamp beats no stamp, since a field without one holds what it had before anyone edited it
//   on a build that keeps stamps; when neither side has one, the field goes with the later
//   update time, as it always did.
// The edit stamps are held alike on every device (OutsideStamps), so each device settles alike.
// Equal times keep what is stored, and the creation time is never moved back; nor is the time a
// restore or an import last brought rows of it back, which every device then keeps alike.
class ConversationMerge {
public:
    // Which fields the incoming row wins.
    struct Decision {
        bool order = false;
        bool title = false;
        bool pinned = false;
        bool members = false;
        // The incoming row was brought back later than the stored one.
        bool restored = false;
        bool writes() const { return order || title || pinned || members || restored; }
    };

    static Decision decide(const Conversation& stored, const Conversation& incoming);
    // The row to store: the stored one with the fields the decision gives to `incoming`.
    static Conversation join(const Conversation& stored, const Conversation& incoming, Decision decision);
    // The row a merge writes for `incoming`: the row itself when none is stored, the join when
    // it wins anything, and nothing when the stored row stays as it is.
    static std::optional<Conversation> settle(
        const std::optional<Conversation>& stored, const Conversation& incoming);
};
