#include "sync_model.h"

#include <algorithm>
#include <utility>

namespace {

const char* const kDeviceNames[] = { "甲", "乙" };

QString deviceName(int device)
{
    return QString::fromUtf8(kDeviceNames[device]);
}

} // namespace

int SyncModel::itemOf(const QString& id) const
{
    for (qsizetype i = 0; i < items_.size(); ++i)
        if (items_[i].id == id)
            return int(i);
    return -1;
}

int SyncModel::write(
    int device, int step, int item, const QList<int>& parents, bool deleted, const QString& content)
{
    versions_.append(Version { item, device, step, frontier(parents), deleted, content });
    const int version = int(versions_.size() - 1);
    devices_[device].held[item] = { version };
    return version;
}

bool SyncModel::dominates(int newer, int older) const
{
    QList<int> open { newer };
    QSet<int> walked;
    while (!open.isEmpty()) {
        const int next = open.takeLast();
        if (next == older)
            return true;
        if (walked.contains(next))
            continue;
        walked.insert(next);
        open.append(versions_[next].parents);
    }
    return false;
}

QList<int> SyncModel::frontier(QList<int> versions) const
{
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    QList<int> kept;
    for (int v : versions) {
        const bool overtaken
            = std::any_of(versions.begin(), versions.end(), [&](int w) { return w != v && dominates(w, v); });
        if (!overtaken)
            kept.append(v);
    }
    return kept;
}

SyncModel::View SyncModel::view(const State& state, int item) const
{
    View shown;
    const auto found = state.held.constFind(item);
    if (found == state.held.constEnd() || found->isEmpty())
        return shown;
    shown.present = true;
    const Version& first = versions_[found->first()];
    shown.live = !first.deleted;
    shown.content = first.content;
    bool samePayload = true;
    for (int v : *found) {
        const Version& version = versions_[v];
        if (version.deleted != first.deleted || (!version.deleted && version.content != first.content))
            samePayload = false;
    }
    if (samePayload)
        return shown;
    if (items_[item].kind == ItemKind::message) {
        // A conflict: each device keeps its own version until the user chooses.
        shown.sure = false;
        return shown;
    }
    // Memory points settle by themselves: a deletion gives way to an edit it never saw (every
    // write of a memory point here is an edit of its content), else one of the contents.
    QSet<QString> liveContents;
    for (int v : *found)
        if (!versions_[v].deleted)
            liveContents.insert(versions_[v].content);
    shown.live = !liveContents.isEmpty();
    if (liveContents.size() == 1)
        shown.content = *liveContents.cbegin();
    else if (shown.live)
        shown.sure = false;
    return shown;
}

bool SyncModel::laterIn(const QList<int>& filed, const QList<int>& held) const
{
    if (filed.isEmpty() || held.isEmpty() || filed == held)
        return false;
    return std::all_of(held.begin(), held.end(), [&](int v) {
        return std::any_of(filed.begin(), filed.end(), [&](int f) { return f == v || dominates(f, v); });
    });
}

bool SyncModel::covered(const Tombstone& sight, int item, int version) const
{
    const auto found = sight.seen.constFind(item);
    if (found == sight.seen.constEnd())
        return false;
    return std::any_of(found->begin(), found->end(), [&](int seen) { return dominates(seen, version); });
}

SyncModel::Tombstone SyncModel::sightOf(
    const State& state, int device, int step, const QString& conversation) const
{
    Tombstone sight;
    sight.conversation = conversation;
    sight.device = device;
    sight.step = step;
    for (auto it = state.held.constBegin(); it != state.held.constEnd(); ++it)
        if (items_[it.key()].conversation == conversation)
            sight.seen.insert(it.key(), it.value());
    const auto row = state.rows.constFind(conversation);
    if (row != state.rows.constEnd()) {
        sight.title = row->title.stamp;
        sight.pin = row->pin.stamp;
        sight.settings = row->settings.stamp;
        sight.summary = row->summary.seen;
        sight.revived = row->revived.stamp;
        sight.view = row->view.stamp;
    }
    return sight;
}

void SyncModel::removeConversation(State& state, const QString& conversation) const
{
    state.rows.remove(conversation);
    for (auto it = state.held.begin(); it != state.held.end();) {
        if (items_[it.key()].conversation == conversation)
            it = state.held.erase(it);
        else
            ++it;
    }
}

void SyncModel::replay(State& state)
{
    // Message tombstones first, as the app applies them: a conversation's tombstone judges what
    // the conversation holds once every recall is in.
    for (int deletion : std::as_const(state.messageTombstones)) {
        const int item = versions_[deletion].item;
        const auto held = state.held.find(item);
        if (held == state.held.end() || held->contains(deletion))
            continue;
        if (std::all_of(held->begin(), held->end(), [&](int v) { return dominates(deletion, v); }))
            *held = { deletion };
    }
    // Two tombstones of one conversation count as one that saw what both saw.
    QMap<QString, Tombstone> sights;
    for (int t : state.tombstones) {
        const Tombstone& one = tombstones_[t];
        auto found = sights.find(one.conversation);
        if (found == sights.end()) {
            sights.insert(one.conversation, one);
            continue;
        }
        for (auto it = one.seen.constBegin(); it != one.seen.constEnd(); ++it)
            found->seen[it.key()].append(it.value());
        found->title = std::max(found->title, one.title);
        found->pin = std::max(found->pin, one.pin);
        found->settings = std::max(found->settings, one.settings);
        found->summary.unite(one.summary);
        found->revived = std::max(found->revived, one.revived);
        found->view = std::max(found->view, one.view);
    }
    for (const Tombstone& sight : std::as_const(sights)) {
        const QString& conversation = sight.conversation;
        for (auto it = state.held.begin(); it != state.held.end();) {
            if (items_[it.key()].conversation != conversation) {
                ++it;
                continue;
            }
            QList<int> kept;
            for (int v : it.value())
                if (!covered(sight, it.key(), v))
                    kept.append(v);
            if (kept.isEmpty()) {
                it = state.held.erase(it);
            } else {
                it.value() = kept;
                ++it;
            }
        }
        const auto row = state.rows.find(conversation);
        if (row == state.rows.end())
            continue;
        if (row->settings.present() && row->settings.stamp <= sight.settings)
            row->settings = {};
        if (row->summary.present() && sight.summary.contains(row->summary.seen))
            row->summary = {};
        if (row->view.present() && row->view.stamp <= sight.view)
            row->view = {};
        const bool rowSeen = row->title.stamp <= sight.title && row->pin.stamp <= sight.pin
            && row->revived.stamp <= sight.revived;
        // An undone compression leaves no view that keeps the conversation.
        bool anyLive = (row->settings.present() && !row->settings.value.isEmpty()) || row->summary.present()
            || (row->view.present() && !row->view.value.isEmpty());
        for (auto it = state.held.constBegin(); it != state.held.constEnd() && !anyLive; ++it) {
            if (items_[it.key()].conversation != conversation)
                continue;
            const View shown = view(state, it.key());
            anyLive = shown.live || !shown.sure;
        }
        if (rowSeen && !anyLive) {
            // A memory point's deletion the sight had not seen stays without its conversation, as
            // the app keeps that row: it is all that carries the deletion.
            QMap<int, QList<int>> unseenDeletions;
            for (auto it = state.held.constBegin(); it != state.held.constEnd(); ++it)
                if (items_[it.key()].conversation == conversation && items_[it.key()].kind == ItemKind::memory
                    && !view(state, it.key()).live)
                    unseenDeletions.insert(it.key(), it.value());
            removeConversation(state, conversation);
            for (auto it = unseenDeletions.constBegin(); it != unseenDeletions.constEnd(); ++it)
                state.held.insert(it.key(), it.value());
        }
    }
}

void SyncModel::takeLater(Value& kept, const Value& arriving, const QString& conversation, UnsureField field)
{
    if (!arriving.present())
        return;
    if (kept.present() && kept.value != arriving.value) {
        // Equal stamps settle by a rule of the app's own; memory settings keep this device's
        // stamp with the other's code, so the stamp a later deletion sees is not the model's.
        if (kept.stamp == arriving.stamp || field == unsureSettings)
            unsure_[conversation] |= field;
    }
    if (arriving.stamp > kept.stamp || (arriving.stamp == kept.stamp && arriving.value > kept.value))
        kept = arriving;
}

// The app's rule for summaries: the version whose vector comes after stands; of two written apart
// the later, then the text (unsure when they tie). Either way the one kept stands on both.
void SyncModel::takeSummary(Value& kept, const Value& arriving, const QString& conversation)
{
    if (!arriving.present())
        return;
    if (!kept.present()) {
        kept = arriving;
        return;
    }
    const QSet<int> both = kept.seen + arriving.seen;
    if (kept.seen.contains(arriving.seen)) {
        kept.seen = both;
        return;
    }
    if (!arriving.seen.contains(kept.seen)) {
        if (arriving.stamp == kept.stamp && arriving.value != kept.value)
            unsure_[conversation] |= unsureSummary;
        if (arriving.stamp < kept.stamp || (arriving.stamp == kept.stamp && arriving.value <= kept.value)) {
            kept.seen = both;
            return;
        }
    }
    kept = arriving;
    kept.seen = both;
}

SyncModel::State SyncModel::merged(const State& into, const State& from)
{
    State result = into;
    for (auto it = from.held.constBegin(); it != from.held.constEnd(); ++it) {
        result.held[it.key()] = frontier(into.held.value(it.key()) + it.value());
        if (!view(result, it.key()).sure && items_[it.key()].kind == ItemKind::message)
            items_[it.key()].unsure = true;
    }
    for (auto it = from.rows.constBegin(); it != from.rows.constEnd(); ++it) {
        const auto found = result.rows.find(it.key());
        if (found == result.rows.end()) {
            result.rows.insert(it.key(), it.value());
            continue;
        }
        takeLater(found->title, it->title, it.key(), unsureTitle);
        takeLater(found->pin, it->pin, it.key(), unsurePin);
        takeLater(found->settings, it->settings, it.key(), unsureSettings);
        takeSummary(found->summary, it->summary, it.key());
        takeLater(found->view, it->view, it.key(), unsureView);
        if (it->revived.stamp > found->revived.stamp)
            found->revived = it->revived;
    }
    result.tombstones.unite(from.tombstones);
    result.messageTombstones.unite(from.messageTombstones);
    replay(result);
    return result;
}

void SyncModel::chat(int device, int step, const QString& conversation, const QString& question,
    const QString& answer, const QString& text)
{
    State& state = devices_[device];
    if (!state.rows.contains(conversation)) {
        Row row;
        row.title = { conversation, clockAt(device, step), device, step };
        row.pin = { QStringLiteral("0"), clockAt(device, step), device, step };
        state.rows.insert(conversation, row);
    }
    items_.append(Item { ItemKind::message, question, conversation, true });
    write(device, step, int(items_.size() - 1), {}, false, text);
    items_.append(Item { ItemKind::message, answer, conversation, false });
    write(device, step, int(items_.size() - 1), {}, false, QStringLiteral("答：") + text);
}

void SyncModel::addMemory(
    int device, int step, const QString& conversation, const QString& id, const QString& text)
{
    items_.append(Item { ItemKind::memory, id, conversation });
    write(device, step, int(items_.size() - 1), {}, false, text);
}

void SyncModel::editMemory(int device, int step, const QString& id, const QString& text)
{
    const int item = itemOf(id);
    write(device, step, item, devices_[device].held.value(item), false, text);
}

void SyncModel::deleteRow(int device, int step, const QString& id)
{
    const int item = itemOf(id);
    const View shown = view(devices_[device], item);
    const int deletion = write(device, step, item, devices_[device].held.value(item), true, shown.content);
    if (items_[item].kind == ItemKind::message)
        devices_[device].messageTombstones.insert(deletion);
}

void SyncModel::recall(
    int device, int step, const QString& conversation, const QString& messageId, const QStringList& listed)
{
    const qsizetype from = listed.indexOf(messageId);
    if (from < 0)
        return;
    State& state = devices_[device];
    for (qsizetype i = from; i < listed.size(); ++i) {
        const int item = itemOf(listed[i]);
        if (item < 0 || items_[item].kind != ItemKind::message || items_[item].conversation != conversation
            || !state.held.contains(item))
            continue;
        const View shown = view(state, item);
        if (shown.live)
            state.messageTombstones.insert(
                write(device, step, item, state.held.value(item), true, shown.content));
    }
}

void SyncModel::setMemoryCode(int device, int step, const QString& conversation, const QString& code)
{
    Value& settings = devices_[device].rows[conversation].settings;
    settings = { code, std::max(clockAt(device, step), settings.stamp + 1), device, step };
}

void SyncModel::setSummary(int device, int step, const QString& conversation, const QString& id)
{
    // Stamped by the writer's own clock, just past the version it writes over: of two summaries
    // written apart, one written later on a device whose clock is behind is the earlier one to
    // the app, which has no other time to go by. Deletions judge summaries by what they saw,
    // never by these stamps.
    Value& summary = devices_[device].rows[conversation].summary;
    summary = { id, std::max(clockAt(device, step), summary.stamp + 1), device, step,
        summary.seen + newSummaryWrite() };
}

void SyncModel::compress(int device, int step, const QString& conversation, const QString& viewId)
{
    Value& view = devices_[device].rows[conversation].view;
    view = { viewId, std::max(clockAt(device, step), view.stamp + 1), device, step };
}

void SyncModel::undoCompression(int device, int step, const QString& conversation)
{
    // The view goes, and its going is a write past it that the other device takes too.
    Value& view = devices_[device].rows[conversation].view;
    if (view.present())
        view = { QString(), std::max(clockAt(device, step), view.stamp + 1), device, step };
}

// A rename or a pin is stamped by the writer's clock, just past the latest stamp of the row's
// fields (the app's edit outdates every edit it was made on); every device holds the stamp as
// written, however far that clock runs ahead.
void SyncModel::rename(int device, int step, const QString& conversation, const QString& title)
{
    Row& row = devices_[device].rows[conversation];
    row.title = { title, std::max(clockAt(device, step), std::max(row.title.stamp, row.pin.stamp) + 1),
        device, step };
}

void SyncModel::flipPin(int device, int step, const QString& conversation)
{
    Row& row = devices_[device].rows[conversation];
    row.pin = { row.pin.value == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1"),
        std::max(clockAt(device, step), std::max(row.title.stamp, row.pin.stamp) + 1), device, step };
}

void SyncModel::deleteConversation(int device, int step, const QString& conversation)
{
    State& state = devices_[device];
    tombstones_.append(sightOf(state, device, step, conversation));
    state.tombstones.insert(int(tombstones_.size() - 1));
    removeConversation(state, conversation);
}

int SyncModel::snapshot(int device)
{
    snapshots_.append(devices_[device]);
    return int(snapshots_.size() - 1);
}

void SyncModel::restore(int device, int step, int snapshot, bool countingSights)
{
    const State before = devices_[device];
    const State backup = snapshots_[snapshot];
    State& state = devices_[device];

    // A conversation only this device holds goes as the user's deletion takes it.
    for (auto it = before.rows.constBegin(); it != before.rows.constEnd(); ++it) {
        if (backup.rows.contains(it.key()))
            continue;
        tombstones_.append(sightOf(before, device, step, it.key()));
        tombstones_.last().byRestore = true;
        state.tombstones.insert(int(tombstones_.size() - 1));
        removeConversation(state, it.key());
    }
    for (auto it = backup.rows.constBegin(); it != backup.rows.constEnd(); ++it) {
        const QString& conversation = it.key();
        const Row& kept = it.value();
        const auto found = state.rows.find(conversation);
        if (found == state.rows.end()) {
            // Brought back: marked at the restore's time, which no earlier deletion saw.
            Row row = kept;
            row.revived = { QString(), clockAt(device, step), device, step };
            // Title, pin, memory settings and view stamped one past what this device's deletions
            // of it had seen: the file's values outrank what it had seen there, as they outrank a
            // live row's, and the replay that follows leaves them (the app dates its settings and
            // view rows so as well, the rows a later import compares with).
            for (int t : before.tombstones) {
                const Tombstone& sight = tombstones_[t];
                if (sight.conversation != conversation)
                    continue;
                for (auto [field, seen] : { std::pair { &row.title, sight.title }, { &row.pin, sight.pin },
                         { &row.settings, sight.settings }, { &row.view, sight.view } })
                    if (field->present() && seen >= 0 && field->stamp <= seen)
                        *field = { field->value, seen + 1, device, step };
            }
            if (row.settings.present())
                unsure_[conversation] |= unsureSettings;
            if (row.summary.present()) {
                unsure_[conversation] |= unsureSummary;
                // A write of this device past the file's version and what its deletions saw.
                for (int t : before.tombstones)
                    if (tombstones_[t].conversation == conversation)
                        row.summary.seen.unite(tombstones_[t].summary);
                row.summary.seen.unite(newSummaryWrite());
            }
            if (row.view.present())
                unsure_[conversation] |= unsureView;
            state.rows.insert(conversation, row);
            continue;
        }
        // Each field the backup holds otherwise takes its value, one past this device's stamp
        // (memory settings and view: the file's own when that is later, and where none is held
        // the file's dated past what this device's deletions of the conversation had seen, as
        // the app dates them); the conversation is then marked as brought back, as the app
        // marks it, unless what was written is a placeholder (a view that folds nothing, settings
        // without a memory code), which brings nothing back.
        qint64 settingsSeen = -1;
        qint64 viewSeen = -1;
        for (int t : before.tombstones) {
            if (tombstones_[t].conversation != conversation)
                continue;
            settingsSeen = std::max(settingsSeen, tombstones_[t].settings);
            viewSeen = std::max(viewSeen, tombstones_[t].view);
        }
        bool broughtBack = false;
        const auto takeBack = [&](Value& field, const Value& backedUp, UnsureField which) {
            // What says the same is no change, whatever versions of it either holds; a later one in
            // the file comes as it stands (a summary the file holds past this one, or any other
            // field dated later there).
            if (field.present() == backedUp.present() && field.value == backedUp.value) {
                const bool later = which == unsureSummary
                    ? backedUp.seen.contains(field.seen) && backedUp.seen != field.seen
                    : backedUp.stamp > field.stamp;
                if (field.present() && later)
                    field = backedUp;
                return;
            }
            if (!field.present() || !backedUp.present())
                unsure_[conversation] |= which;
            const QSet<int> seen = field.seen.isEmpty() && backedUp.seen.isEmpty()
                ? QSet<int>()
                : field.seen + backedUp.seen + newSummaryWrite();
            if (!backedUp.present()) {
                // Cleared by a write of this device: a summary over every one either side had
                // seen, settings and a view by the placeholder dated one past the row held here.
                // A later deletion here saw what it cleared.
                if (which == unsureSettings || which == unsureView) {
                    if (field.present() && !field.value.isEmpty())
                        field = { QString(), field.stamp + 1, device, step };
                    return;
                }
                field = {};
                field.seen = seen;
                return;
            }
            qint64 stamp = field.stamp + 1;
            if (which == unsureSettings || which == unsureView)
                stamp = field.present()
                    ? std::max(stamp, backedUp.stamp)
                    : std::max(backedUp.stamp, (which == unsureSettings ? settingsSeen : viewSeen) + 1);
            field = { backedUp.value, stamp, device, step, seen };
            if (!((which == unsureView || which == unsureSettings) && backedUp.value.isEmpty()))
                broughtBack = true;
        };
        // A later restore the file holds comes as it stands too.
        if (kept.revived.stamp > found->revived.stamp)
            found->revived = kept.revived;
        takeBack(found->title, kept.title, unsureTitle);
        takeBack(found->pin, kept.pin, unsurePin);
        takeBack(found->settings, kept.settings, unsureSettings);
        takeBack(found->summary, kept.summary, unsureSummary);
        takeBack(found->view, kept.view, unsureView);
        // The restore's mark goes past the one it replaces, which a deletion may have seen.
        if (broughtBack)
            found->revived
                = { QString(), std::max(clockAt(device, step), found->revived.stamp + 1), device, step };
    }

    QSet<int> items;
    for (auto it = before.held.constBegin(); it != before.held.constEnd(); ++it)
        items.insert(it.key());
    for (auto it = backup.held.constBegin(); it != backup.held.constEnd(); ++it)
        items.insert(it.key());
    QList<int> ordered(items.begin(), items.end());
    std::sort(ordered.begin(), ordered.end());
    for (int item : ordered) {
        const QString& conversation = items_[item].conversation;
        if (!state.rows.contains(conversation))
            continue;
        const View now = view(before, item);
        const View backedUp = view(backup, item);
        if (!now.sure || !backedUp.sure)
            items_[item].unsure = true;
        if (backedUp.present) {
            const bool same
                = now.present && now.live == backedUp.live && (!now.live || now.content == backedUp.content);
            if (!same) {
                QList<int> parents = before.held.value(item) + backup.held.value(item);
                if (countingSights)
                    for (int t : before.tombstones)
                        if (tombstones_[t].conversation == conversation)
                            parents += tombstones_[t].seen.value(item);
                versions_[write(device, step, item, parents, !backedUp.live, backedUp.content)].byRestore
                    = true;
                // A row written back that says something marks its conversation as brought back;
                // a deletion brings nothing back.
                if (backedUp.live) {
                    Value& revived = state.rows[conversation].revived;
                    if (revived.device != device || revived.step != step)
                        revived
                            = { QString(), std::max(clockAt(device, step), revived.stamp + 1), device, step };
                }
            } else if (laterIn(backup.held.value(item), before.held.value(item))) {
                // The same, at a later version in the file: that version as it stands, no write.
                state.held[item] = backup.held.value(item);
            }
        } else if (now.present && now.live) {
            versions_[write(device, step, item, before.held.value(item), true, now.content)].byRestore = true;
        }
    }
    // The file's deletions join the device's. The app replays a log after a merge only: a row
    // the restore left as it was and some deletion now covers (the rest of its conversation
    // deleted since) stays until the device's next sync, and a package or a backup taken
    // meanwhile holds it.
    state.tombstones.unite(backup.tombstones);
    state.messageTombstones.unite(backup.messageTombstones);
}

void SyncModel::syncPeers()
{
    const State a = devices_[0];
    const State b = devices_[1];
    devices_[0] = merged(a, b);
    devices_[1] = merged(b, a);
}

void SyncModel::cloudRun(int device)
{
    devices_[device] = merged(devices_[device], bucket_);
    bucket_ = devices_[device];
    bucketFilled_ = true;
}

void SyncModel::overwritePeers(int winner, int /*step*/)
{
    // The receiver takes the sender's data and log as they are: both then hold the same rows
    // with the same stamps, so no later merge between them finds anything to undo.
    devices_[1 - winner] = devices_[winner];
}

void SyncModel::cloudKeepLocal(int device, int step)
{
    if (bucketFilled_) {
        // The other device merges the bucket later instead of taking it whole, so this device's
        // data goes up settled against what the bucket held, as a restore of it would settle it:
        // where the two differ this device's version is a write past both; what only the bucket
        // held goes as this device's deletion. The log that goes up is this device's own.
        const State own = devices_[device];
        const int kept = snapshot(device);
        State base = bucket_;
        base.tombstones = own.tombstones;
        base.messageTombstones = own.messageTombstones;
        devices_[device] = base;
        restore(device, step, kept, false);
    }
    bucket_ = devices_[device];
    bucketFilled_ = true;
}

void SyncModel::cloudTakeRemote(int device, int /*step*/)
{
    // The bucket's data and its log, copied as they are.
    devices_[device] = bucket_;
}

QStringList SyncModel::summarized(int device) const
{
    QStringList found;
    for (auto it = devices_[device].rows.constBegin(); it != devices_[device].rows.constEnd(); ++it)
        if (it->summary.present() && !(unsure_.value(it.key()) & unsureSummary))
            found << it.key();
    return found;
}

QStringList SyncModel::compressed(int device) const
{
    QStringList found;
    for (auto it = devices_[device].rows.constBegin(); it != devices_[device].rows.constEnd(); ++it)
        if (it->view.present() && !it->view.value.isEmpty())
            found << it.key();
    return found;
}

QStringList SyncModel::conversations(int device) const
{
    return devices_[device].rows.keys();
}

QStringList SyncModel::liveQuestions(int device, const QString& conversation) const
{
    QStringList found;
    for (const QString& id : liveMessages(device, conversation))
        if (items_[itemOf(id)].question)
            found << id;
    return found;
}

QStringList SyncModel::liveMessages(int device, const QString& conversation) const
{
    QStringList found;
    const State& state = devices_[device];
    for (auto it = state.held.constBegin(); it != state.held.constEnd(); ++it) {
        const Item& item = items_[it.key()];
        if (item.kind != ItemKind::message || item.conversation != conversation || item.unsure)
            continue;
        const View shown = view(state, it.key());
        if (shown.live && shown.sure)
            found << item.id;
    }
    return found;
}

QList<QPair<QString, QString>> SyncModel::editableMemories(int device) const
{
    QList<QPair<QString, QString>> found;
    const State& state = devices_[device];
    for (auto it = state.held.constBegin(); it != state.held.constEnd(); ++it) {
        const Item& item = items_[it.key()];
        if (item.kind != ItemKind::memory || item.unsure)
            continue;
        const View shown = view(state, it.key());
        if (shown.live && shown.sure)
            found.append({ item.id, item.conversation });
    }
    return found;
}

bool SyncModel::pinned(int device, const QString& conversation) const
{
    return devices_[device].rows.value(conversation).pin.value == QLatin1String("1");
}

bool SyncModel::devicesAgree(QString* difference) const
{
    const State& a = devices_[0];
    const State& b = devices_[1];
    QStringList found;
    QSet<int> items;
    for (auto it = a.held.constBegin(); it != a.held.constEnd(); ++it)
        items.insert(it.key());
    for (auto it = b.held.constBegin(); it != b.held.constEnd(); ++it)
        items.insert(it.key());
    for (int item : items) {
        QList<int> x = a.held.value(item);
        QList<int> y = b.held.value(item);
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        if (x != y)
            found << QStringLiteral("item ") + items_[item].id;
    }
    QStringList conversations = a.rows.keys() + b.rows.keys();
    conversations.removeDuplicates();
    for (const QString& conversation : conversations) {
        const auto x = a.rows.constFind(conversation);
        const auto y = b.rows.constFind(conversation);
        if ((x == a.rows.constEnd()) != (y == b.rows.constEnd())) {
            found << QStringLiteral("conversation ") + conversation;
            continue;
        }
        if (x == a.rows.constEnd())
            continue;
        const auto same
            = [](const Value& p, const Value& q) { return p.value == q.value && p.stamp == q.stamp; };
        if (!same(x->title, y->title) || !same(x->pin, y->pin) || !same(x->settings, y->settings)
            || !same(x->summary, y->summary) || !same(x->view, y->view))
            found << QStringLiteral("fields of ") + conversation;
    }
    if (difference)
        *difference = found.join(QStringLiteral(", "));
    return found.isEmpty();
}

namespace {

const QChar kCountMark(0x1f);

// The text of a summary's value, as the device's rows show it.
QString shownSummary(const QString& value)
{
    return value.section(kCountMark, 0, 0);
}

} // namespace

QString SyncModel::summaryValue(const QString& text, qint64 count)
{
    return text + kCountMark + QString::number(count);
}

QString SyncModel::originOf(const Value& value) const
{
    if (value.device < 0)
        return QString();
    return QStringLiteral("written on %1 at step %2").arg(deviceName(value.device)).arg(value.step);
}

QString SyncModel::originOf(const QList<int>& held) const
{
    QStringList parts;
    for (int v : held)
        parts << QStringLiteral("%1 on %2 at step %3")
                     .arg(versions_[v].byRestore
                             ? (versions_[v].deleted ? QStringLiteral("taken back by a restore or import")
                                                     : QStringLiteral("brought back by a restore or import"))
                             : (versions_[v].deleted ? QStringLiteral("deleted") : QStringLiteral("written")),
                         deviceName(versions_[v].device))
                     .arg(versions_[v].step);
    return parts.join(QStringLiteral(", "));
}

QString SyncModel::takersOf(const QString& conversation, int item) const
{
    QStringList takers;
    for (const Tombstone& t : tombstones_) {
        if (t.conversation != conversation)
            continue;
        if (item >= 0) {
            bool saw = false;
            for (qsizetype v = 0; v < versions_.size() && !saw; ++v)
                saw = versions_[v].item == item && covered(t, item, int(v));
            if (!saw)
                continue;
        }
        takers << QStringLiteral("%1's %2 at step %3")
                      .arg(deviceName(t.device),
                          t.byRestore ? QStringLiteral("restore or import") : QStringLiteral("deletion"))
                      .arg(t.step);
    }
    return takers.join(QStringLiteral(", "));
}

QList<SyncModel::Expectation> SyncModel::expectations(int device) const
{
    const State& state = devices_[device];
    QList<Expectation> expected;
    QSet<QString> unsureConversations;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        const View shown = view(state, int(i));
        if (item.unsure || (item.kind == ItemKind::message && !shown.sure)) {
            unsureConversations.insert(item.conversation);
            continue;
        }
        if (!shown.sure) {
            // A memory point two devices edited apart: live, with either content.
            expected.append({ Expectation::Kind::memory, item.id, item.conversation, true, QString(),
                originOf(state.held.value(int(i))) });
            continue;
        }
        Expectation one { item.kind == ItemKind::message ? Expectation::Kind::message
                                                         : Expectation::Kind::memory,
            item.id, item.conversation, shown.present && shown.live, QString(), QString() };
        if (one.live && (item.kind == ItemKind::memory || item.question))
            one.value = shown.content;
        if (shown.present) {
            one.origin = originOf(state.held.value(int(i)));
        } else {
            // Gone: the last versions written, and the deletions that saw them.
            QList<int> all;
            for (qsizetype v = 0; v < versions_.size(); ++v)
                if (versions_[v].item == i)
                    all.append(int(v));
            one.origin = originOf(frontier(all));
            const QString takers = takersOf(item.conversation, int(i));
            if (!takers.isEmpty())
                one.origin += QStringLiteral("; taken by ") + takers;
        }
        expected.append(one);
    }

    QSet<QString> conversations;
    for (const Item& item : items_)
        conversations.insert(item.conversation);
    for (const Tombstone& t : tombstones_)
        conversations.insert(t.conversation);
    for (const State& other : devices_)
        for (auto it = other.rows.constBegin(); it != other.rows.constEnd(); ++it)
            conversations.insert(it.key());
    QStringList sorted(conversations.begin(), conversations.end());
    sorted.sort();
    for (const QString& conversation : sorted) {
        const int unsure = unsure_.value(conversation);
        const auto row = state.rows.constFind(conversation);
        if (row == state.rows.constEnd()) {
            // Gone, unless something the app may still hold keeps it.
            if (!unsureConversations.contains(conversation)
                && !(unsure & (unsureSettings | unsureSummary | unsureView)))
                expected.append({ Expectation::Kind::conversation, conversation, conversation, false,
                    QString(), QStringLiteral("taken by ") + takersOf(conversation, -1) });
            continue;
        }
        Expectation one { Expectation::Kind::conversation, conversation, conversation, true };
        if (!(unsure & (unsureTitle | unsurePin)))
            one.value = row->pin.value + QLatin1Char(' ') + row->title.value;
        one.origin = QStringLiteral("title %1, pin %2").arg(originOf(row->title), originOf(row->pin));
        expected.append(one);
        const QString takers = takersOf(conversation, -1);
        const auto originOrTakers = [&](const Value& value) {
            return value.present() || takers.isEmpty() ? originOf(value)
                                                       : QStringLiteral("taken by ") + takers;
        };
        if (!(unsure & unsureSettings))
            expected.append({ Expectation::Kind::settings, conversation, conversation,
                row->settings.present() && !row->settings.value.isEmpty(), row->settings.value,
                originOrTakers(row->settings) });
        if (!(unsure & unsureSummary))
            expected.append({ Expectation::Kind::summary, conversation, conversation, row->summary.present(),
                shownSummary(row->summary.value), originOrTakers(row->summary) });
        if (!(unsure & unsureView))
            expected.append({ Expectation::Kind::view, conversation, conversation,
                row->view.present() && !row->view.value.isEmpty(), row->view.value,
                originOrTakers(row->view) });
    }
    return expected;
}
