/*
 * Manages the random ids under which paired devices find each other for sync, and a record per
 * device of how far that exchange has got. Drawing, checking and deriving ids is stateless and
 * shared by two books: one keeps its state in members, the other reads the secret store anew on
 * each call. In the stored book, every change is handed to the store's write queue and done there
 * by a matching function ending in "Now", which reads, alters and writes back the whole set of
 * records. Lookups skip the queue and see whatever is stored at that moment. Moving to a new id
 * marks the known records first and replaces the id afterwards.
 */
#include "sync/meeting_book.h"

#include "core/secret_store.h"
#include "sync/meeting_writes.h"
#include "sync/paired_device_store.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

const QString kPeerPrefix = QStringLiteral("MW-MEET-");
// Counted in hexadecimal digits, two to a byte, so 32 digits are 16 bytes or 128 bits. The length
// is also what isMeetingId accepts: with another value, ids already stored would no longer pass
// and would be drawn anew.
constexpr int kMeetingIdLength = 32;

} // namespace

Json MeetingRecord::toJson() const
{
    Json json { { "meetingId", meetingId.toStdString() }, { "confirmed", confirmed },
        { "settled", settled } };
    if (stale)
        json["stale"] = true;
    return json;
}

// Strict on the three required fields: one missing or of the wrong type rejects the whole entry,
// while unknown extra fields are ignored. An absent "stale" reads as false, but one that is
// present must be a boolean.
std::optional<MeetingRecord> MeetingRecord::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto id = json.find("meetingId");
    const auto confirmed = json.find("confirmed");
    const auto settled = json.find("settled");
    if (id == json.end() || !id->is_string() || confirmed == json.end() || !confirmed->is_boolean()
        || settled == json.end() || !settled->is_boolean())
        return std::nullopt;
    MeetingRecord record;
    record.meetingId = QString::fromStdString(id->get<std::string>());
    // An empty id is valid, since a record can exist before the other device has told its id;
    // anything else must have the exact form that draw produces.
    if (!record.meetingId.isEmpty() && !MeetingBook::isMeetingId(record.meetingId))
        return std::nullopt;
    record.confirmed = confirmed->get<bool>();
    record.settled = settled->get<bool>();
    if (const auto stale = json.find("stale"); stale != json.end()) {
        if (!stale->is_boolean())
            return std::nullopt;
        record.stale = stale->get<bool>();
    }
    return record;
}

QString MeetingBook::draw()
{
    QByteArray bytes(kMeetingIdLength / 2, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

bool MeetingBook::isMeetingId(const QString& text)
{
    if (text.size() != kMeetingIdLength)
        return false;
    // Upper-case digits are refused, so an id has one spelling only. Lookups compare ids as plain
    // strings and would miss the same id written in another case.
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

QString MeetingBook::peerIdFor(const QString& meetingId)
{
    return kPeerPrefix + meetingId;
}

std::optional<QString> MeetingBook::meetingIdFromPeer(const QString& peerId)
{
    if (!peerId.startsWith(kPeerPrefix))
        return std::nullopt;
    const QString id = peerId.mid(kPeerPrefix.size());
    if (!isMeetingId(id))
        return std::nullopt;
    return id;
}

// Both devices must feed the same bytes in the same order, label, zero byte, then owner id, or
// they would listen and dial at different places. Of the 32-byte digest the first 16 bytes are
// kept, giving 32 hex digits, so the result passes isMeetingId like a drawn id. Naming the owner
// gives each side of a pair its own place.
QString MeetingBook::rendezvousId(const QByteArray& secret, const QString& ownerDeviceId)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    mac.addData("morrowick rendezvous v1");
    // The length is explicit because a zero byte passed as a C string would count as empty,
    // leaving no separator between label and device id.
    mac.addData("\0", 1);
    mac.addData(ownerDeviceId.toUtf8());
    return QString::fromLatin1(mac.result().left(kMeetingIdLength / 2).toHex());
}

namespace {

// What is kept of a device once this one moved: where it meets stays, and it is marked stale
// when it met at the id this device leaves.
MeetingRecord movedFrom(MeetingRecord record)
{
    // A device that never told its id has no meeting to lose, so its record passes through
    // unchanged. The confirmed and settled flags are kept either way.
    if (!record.meetingId.isEmpty())
        record.stale = true;
    return record;
}

} // namespace

// ---- MemoryMeetingBook ---------------------------------------------------------------------

MemoryMeetingBook::MemoryMeetingBook(std::function<QStringList()> pairedDevices)
    : pairedDevices_(std::move(pairedDevices))
{
}

QCoro::Task<QString> MemoryMeetingBook::ownMeetingId()
{
    if (own_.isEmpty())
        own_ = draw();
    // A copy: the task's promise may move what it is given.
    QString own = own_;
    co_return own;
}

QCoro::Task<QString> MemoryMeetingBook::move()
{
    for (auto it = records_.begin(); it != records_.end(); ++it)
        it.value() = movedFrom(it.value());
    own_ = draw();
    QString own = own_;
    co_return own;
}

QCoro::Task<QStringList> MemoryMeetingBook::untoldDevices()
{
    QStringList untold;
    // Without a list of paired devices, the devices that have a record stand in for it. With a
    // list, stale records of devices not on it are left out.
    const QStringList devices = pairedDevices_ ? pairedDevices_() : records_.keys();
    for (const QString& deviceId : devices)
        if (recordOf(deviceId).stale)
            untold << deviceId;
    co_return untold;
}

MeetingRecord MemoryMeetingBook::recordOf(const QString& deviceId) const
{
    return records_.value(deviceId);
}

std::optional<QString> MemoryMeetingBook::deviceWithMeetingId(const QString& meetingId) const
{
    // Records without an id hold an empty string, so an empty search would match the first of
    // them.
    if (meetingId.isEmpty())
        return std::nullopt;
    for (auto it = records_.cbegin(); it != records_.cend(); ++it)
        if (it.value().meetingId == meetingId)
            return it.key();
    return std::nullopt;
}

QCoro::Task<MeetingBook::Change> MemoryMeetingBook::update(QString deviceId, Update update)
{
    Change change;
    // An unknown device yields a default record, so the callback gets a usable one in either case.
    // The own id it sees may be empty, as nothing is drawn here.
    change.before = records_.value(deviceId);
    change.after = update(change.before, own_);
    records_.insert(deviceId, change.after);
    co_return change;
}

QCoro::Task<bool> MemoryMeetingBook::anyOnOldForm()
{
    if (!pairedDevices_)
        co_return true;
    for (const QString& deviceId : pairedDevices_())
        if (!recordOf(deviceId).moved())
            co_return true;
    co_return false;
}

// ---- SecretMeetingBook ---------------------------------------------------------------------

SecretMeetingBook::SecretMeetingBook(
    std::shared_ptr<SecretStore> secrets, std::shared_ptr<PairedDeviceStore> paired)
    : secrets_(std::move(secrets))
    , paired_(std::move(paired))
{
}

QCoro::Task<bool> SecretMeetingBook::anyOnOldForm()
{
    if (!paired_)
        co_return true;
    QList<PairedDevice> devices;
    try {
        auto loading = paired_->loadAll();
        devices = co_await std::move(loading);
    } catch (const std::exception&) {
        // Not knowing who is paired, keep the old form open rather than strand someone.
        co_return true;
    }
    for (const PairedDevice& device : devices)
        if (!recordOf(device.deviceId).moved())
            co_return true;
    co_return false;
}

// An empty entry, unparsable text and JSON that is no object all come back as an empty object, so
// callers can search and extend the result without checking. The next write then replaces what was
// there.
Json SecretMeetingBook::records(const SecretStore& secrets)
{
    const QString text = secrets.read(SecretStore::pairMeetingsKey());
    if (text.isEmpty())
        return Json::object();
    try {
        Json json = jsonParse(text);
        if (json.is_object())
            return json;
    } catch (const JsonParseError&) {
        // A damaged entry knows nobody: every device goes back to the old form and moves again.
    }
    return Json::object();
}

QCoro::Task<QString> SecretMeetingBook::ownMeetingId()
{
    // Through the queue too: a first id drawn twice at once would be told as one and kept as the
    // other.
    return MeetingWrites::run(secrets_.get(), [secrets = secrets_] { return ownMeetingIdNow(secrets); });
}

QCoro::Task<QString> SecretMeetingBook::move()
{
    // The lambda is not a coroutine itself: it only calls one, whose by-value parameter holds the
    // store in its own frame. The running job therefore does not depend on the lambda's captures
    // staying alive.
    return MeetingWrites::run(
        secrets_.get(), [secrets = secrets_]() -> QCoro::Task<QString> { return moveNow(secrets); });
}

QCoro::Task<void> SecretMeetingBook::moveAway(std::shared_ptr<SecretStore> secrets)
{
    // Taken before the call because arguments are evaluated in no fixed order: the capture could
    // empty the shared pointer before its address was read.
    const SecretStore* store = secrets.get();
    return MeetingWrites::run(store, [secrets = std::move(secrets)] { return moveAwayNow(secrets); });
}

QCoro::Task<QString> SecretMeetingBook::ownMeetingIdNow(std::shared_ptr<SecretStore> secrets)
{
    const QString stored = secrets->read(SecretStore::meetingIdKey());
    if (isMeetingId(stored))
        co_return stored;
    const QString drawn = draw();
    // Stored before anyone hears of it: an id told and then lost would strand the devices that
    // keep it.
    auto writing = secrets->write(SecretStore::meetingIdKey(), drawn);
    co_await std::move(writing);
    co_return drawn;
}

QCoro::Task<QString> SecretMeetingBook::moveNow(std::shared_ptr<SecretStore> secrets)
{
    // Calls the inner functions directly, since this already runs inside a turn; queueing another
    // job here and awaiting it would wait for itself. The second call returns the id just stored,
    // or draws a first one when there was none to replace.
    auto moving = moveAwayNow(secrets);
    co_await std::move(moving);
    auto reading = ownMeetingIdNow(secrets);
    QString own = co_await std::move(reading);
    co_return own;
}

QCoro::Task<void> SecretMeetingBook::moveAwayNow(std::shared_ptr<SecretStore> secrets)
{
    // The devices are marked first: should the new id then fail to be kept, the old one stays
    // and the marks only make this device listen where they can find it again.
    Json all = records(*secrets);
    bool marked = false;
    for (auto it = all.begin(); it != all.end(); ++it) {
        // An entry that does not parse is left exactly as it is and does not stop the others from
        // being marked.
        const std::optional<MeetingRecord> record = MeetingRecord::fromJson(it.value());
        if (!record)
            continue;
        const MeetingRecord moved = movedFrom(*record);
        // Set only when some record really changes. If this device moves twice before hearing from
        // anyone, the second move finds the marks in place and writes just the new id.
        marked = marked || moved != *record;
        it.value() = moved.toJson();
    }
    if (marked) {
        auto writing = secrets->write(SecretStore::pairMeetingsKey(), jsonDumpString(all));
        co_await std::move(writing);
    }
    // With no valid id stored there is nothing to replace, so none is drawn; the first one is left
    // to ownMeetingIdNow.
    if (!isMeetingId(secrets->read(SecretStore::meetingIdKey())))
        co_return;
    auto drawing = secrets->write(SecretStore::meetingIdKey(), draw());
    co_await std::move(drawing);
}

QCoro::Task<QStringList> SecretMeetingBook::untoldDevices()
{
    QStringList untold;
    if (!paired_)
        co_return untold;
    QList<PairedDevice> devices;
    try {
        auto loading = paired_->loadAll();
        devices = co_await std::move(loading);
    } catch (const std::exception&) {
        // Nobody known, nobody waited for: the next sync reads the list again.
        co_return untold;
    }
    for (const PairedDevice& device : devices)
        if (recordOf(device.deviceId).stale)
            untold << device.deviceId;
    co_return untold;
}

// A damaged entry counts the same as an absent one: the empty record, for which moved() is false.
// Each call reads and parses the whole set again.
MeetingRecord SecretMeetingBook::recordOf(const QString& deviceId) const
{
    const Json all = records(*secrets_);
    const auto it = all.find(deviceId.toStdString());
    if (it == all.end())
        return {};
    return MeetingRecord::fromJson(*it).value_or(MeetingRecord {});
}

std::optional<QString> SecretMeetingBook::deviceWithMeetingId(const QString& meetingId) const
{
    if (meetingId.isEmpty())
        return std::nullopt;
    const Json all = records(*secrets_);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const std::optional<MeetingRecord> record = MeetingRecord::fromJson(it.value());
        if (record && record->meetingId == meetingId)
            return QString::fromStdString(it.key());
    }
    return std::nullopt;
}

QCoro::Task<MeetingBook::Change> SecretMeetingBook::update(QString deviceId, Update update)
{
    // The arguments are moved into the job because it may start only after earlier writers finish,
    // when the caller's own values can be gone.
    return MeetingWrites::run(
        secrets_.get(), [secrets = secrets_, deviceId = std::move(deviceId), update = std::move(update)] {
            return updateNow(secrets, deviceId, update);
        });
}

QCoro::Task<void> SecretMeetingBook::forget(std::shared_ptr<SecretStore> secrets, QString deviceId)
{
    const SecretStore* store = secrets.get();
    return MeetingWrites::run(store, [secrets = std::move(secrets), deviceId = std::move(deviceId)] {
        return forgetNow(secrets, deviceId);
    });
}

QCoro::Task<MeetingBook::Change> SecretMeetingBook::updateNow(
    std::shared_ptr<SecretStore> secrets, QString deviceId, Update update)
{
    Json all = records(*secrets);
    const std::string key = deviceId.toStdString();
    const auto held = all.find(key);
    Change change;
    if (held != all.end())
        change.before = MeetingRecord::fromJson(*held).value_or(MeetingRecord {});
    const QString own = secrets->read(SecretStore::meetingIdKey());
    // An unusable stored id is passed on as empty rather than replaced here, so the callback must
    // cope with this device having none.
    change.after = update(change.before, isMeetingId(own) ? own : QString());
    // Compared below as JSON, not as a record. Clearing a stale mark drops the field, so the two
    // differ and the entry is written; an update that changes nothing costs no write.
    const Json kept = change.after.toJson();
    // Nothing to write when the entry already says it (an absent one says the empty record).
    if ((held != all.end() && *held == kept) || (held == all.end() && change.after == MeetingRecord {}))
        co_return change;
    all[key] = kept;
    auto writing = secrets->write(SecretStore::pairMeetingsKey(), jsonDumpString(all));
    co_await std::move(writing);
    co_return change;
}

QCoro::Task<void> SecretMeetingBook::forgetNow(std::shared_ptr<SecretStore> secrets, QString deviceId)
{
    Json all = records(*secrets);
    // Erasing returns the number of entries removed, so an unknown device ends here without a
    // write.
    if (all.erase(deviceId.toStdString()) == 0)
        co_return;
    // When the last record goes, an empty string is stored instead of "{}"; records() reads both
    // as no records. This device's own id is not touched here.
    auto writing
        = secrets->write(SecretStore::pairMeetingsKey(), all.empty() ? QString() : jsonDumpString(all));
    co_await std::move(writing);
}
