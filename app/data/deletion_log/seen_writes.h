#pragma once

#include "base/json.h"
#include "data/models/vector_clock.h"

#include <optional>
#include <string>

// What a deleting device had seen of the thing it deleted, carried by the tombstone so that the
// deletion takes that and nothing written after it: for a message its version vector; for a
// conversation the largest counter of each device over the conversation's messages, its edit
// stamps, and everything else the conversation owns (memory points, summary, settings,
// compaction view, the mark of a restore that brought it back).
//
// Sights of earlier builds hold only the messages and the one edit stamp. What a sight does not
// hold it does not judge: such rows go when the whole conversation goes and stay when it stays,
// as they did before.
class SeenWrites {
public:
    // What a sight says of one kind of row judged by a stamp: whether it judges it at all, and
    // the stamp it saw (none: there was no such row, or the field had never been edited).
    struct Stamp {
        bool judged = false;
        std::optional<qint64> ms;
        bool operator==(const Stamp&) const = default;
    };
    // The same for a kind of row judged by version vectors (none: there was no such row).
    struct Vector {
        bool judged = false;
        std::optional<VectorClock> vector;
        bool operator==(const Vector&) const = default;
    };

    // Everything a conversation holds besides its messages, as its deletion read it.
    struct Holdings {
        // Each field's own edit stamp; none when never edited.
        std::optional<qint64> titleAt;
        std::optional<qint64> pinnedAt;
        std::optional<qint64> membersAt;
        // The largest counter of each device over its memory points, deleted ones included.
        VectorClock memories;
        // The summary's version; none without a summary.
        std::optional<VectorClock> summary;
        // The settings row's and the compaction view's update stamps; none without the row. A
        // settings row without a stamp (written by an early build) counts as stamped 0.
        std::optional<qint64> settingsAt;
        std::optional<qint64> viewAt;
        // When a restore or an import last brought the conversation back; none if never.
        std::optional<qint64> restoredAt;
    };

    SeenWrites() = default;
    // The sight of a message, or of a conversation as earlier builds saw it.
    SeenWrites(VectorClock vector, std::optional<qint64> editedAtMs)
        : vector_(std::move(vector))
        , editedAtMs_(editedAtMs)
    {
    }
    // The sight of a conversation: its messages' vectors and everything else it holds. The one
    // edit stamp earlier builds judge by is the latest of the three fields'.
    SeenWrites(VectorClock messages, const Holdings& holdings);

    const VectorClock& vector() const { return vector_; }
    const std::optional<qint64>& editedAtMs() const { return editedAtMs_; }
    const Stamp& titleAt() const { return titleAt_; }
    const Stamp& pinnedAt() const { return pinnedAt_; }
    const Stamp& membersAt() const { return membersAt_; }
    const Vector& memories() const { return memories_; }
    const Vector& summary() const { return summary_; }
    const Stamp& settingsAt() const { return settingsAt_; }
    const Stamp& viewAt() const { return viewAt_; }
    const std::optional<qint64>& restoredAt() const { return restoredAt_; }

    // A version of a message this deletion had seen: each of its counters at most the seen one.
    bool covers(const VectorClock& version) const;
    // A conversation's one edit stamp this deletion had seen: none, or at most the seen one.
    bool coversEdit(const std::optional<qint64>& editedAtMs) const;
    // Title, pin and members as stored, each judged by its own seen stamp (by the one edit
    // stamp in a sight of an earlier build): a field edited after the deletion, on any device,
    // however slow its clock, carries a stamp past the one seen of that field, and one the
    // deletion saw carries the same stamp on every device, however fast its writer's clock.
    bool coversFields(const std::optional<qint64>& titleAt, const std::optional<qint64>& pinnedAt,
        const std::optional<qint64>& membersAt) const;
    // A memory point's version, a summary's version, a settings row's and a view's stamp as
    // stored: covered only when the sight judges that kind and had seen that version or later.
    bool coversMemory(const VectorClock& version) const;
    bool coversSummary(const VectorClock& version) const;
    bool coversSettings(const std::optional<qint64>& updatedAt) const;
    bool coversView(qint64 updatedAt) const;
    // A conversation brought back at `mark` (none: never) is taken only by a deletion that saw
    // that mark.
    bool coversRestore(const std::optional<qint64>& mark) const;
    // Whether rows the sight does not judge may go with the whole conversation: memories,
    // summary, settings and view are then taken as an earlier build took them.
    bool judgesMemories() const { return memories_.judged; }
    bool judgesSummary() const { return summary_.judged; }
    bool judgesSettings() const { return settingsAt_.judged; }
    bool judgesView() const { return viewAt_.judged; }
    // A sight of this build's deletions judges every kind a conversation owns: its text then
    // leaves out what was not there (a null stamp, an empty vector) rather than writing it.
    bool judgesAll() const;

    // Two deletions of the same thing both happened: what either had seen stays deleted. A kind
    // only one of them judges stays judged by that one.
    SeenWrites unite(const SeenWrites& other) const;
    // A tombstone from elsewhere: the entries of the devices DeviceCounter counts first raise
    // their counters (at most to the arrival ceiling), so what this device writes next is
    // nothing this deletion saw; then they are held to what the device has written, which only
    // cuts an entry past that ceiling.
    SeenWrites boundedByThisDevice() const;
    // A sight from elsewhere as this device judges by it. The stamps of fields, settings, view
    // and restore mark are held alike on every device and stay as written. The one edit stamp of
    // a sight of an earlier build (its device's own time, held there) past `latestMs` is held
    // there, or to what `known` (the sight already held of the same deletion) says of it, so
    // that a far stamp sent again and again never moves the sight on.
    SeenWrites heldTo(qint64 latestMs, const SeenWrites* known = nullptr) const;

    // {"vector": {device: counter, ...}, "editedAt": ms, "titleAt", "pinnedAt", "membersAt",
    //  "memories", "summary", "settingsAt", "viewAt", "restoredAt"}: "editedAt" only when known,
    // the conversation's keys only when judged (null: no such row or stamp), "restoredAt" only
    // when there is a mark. A sight that judges every kind says so once ("judgesAll": true,
    // after "editedAt") and then writes only the kinds it saw something of: a batch delete of a
    // thousand conversations is a thousand sights, most of them of nothing but messages. Earlier
    // builds read "vector" and "editedAt" and pass the rest by.
    Json toJson() const;
    // The compact text of toJson(), appended to `out` as UTF-8 without making the document.
    void appendJson(std::string& out) const;
    // Throws std::invalid_argument for anything but that form (a vector the clock refuses, a stamp
    // that is no whole number of milliseconds from 0 to the end of the year 9999).
    static SeenWrites fromJson(const Json& value);

    bool operator==(const SeenWrites& other) const = default;

private:
    VectorClock vector_;
    std::optional<qint64> editedAtMs_;
    Stamp titleAt_;
    Stamp pinnedAt_;
    Stamp membersAt_;
    Vector memories_;
    Vector summary_;
    Stamp settingsAt_;
    Stamp viewAt_;
    std::optional<qint64> restoredAt_;
};
