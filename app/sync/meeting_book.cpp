#include "sync/meeting_book.h"

#include "core/secret_store.h"
#include "sync/paired_device_store.h"

#include <QRandomGenerator>

namespace {

const QString kPeerPrefix = QStringLiteral("MW-MEET-");
constexpr int kMeetingIdLength = 32;

} // namespace

Json MeetingRecord::toJson() const
{
    return Json { { "meetingId", meetingId.toStdString() }, { "confirmed", confirmed },
        { "settled", settled } };
}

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
    if (!record.meetingId.isEmpty() && !MeetingBook::isMeetingId(record.meetingId))
        return std::nullopt;
    record.confirmed = confirmed->get<bool>();
    record.settled = settled->get<bool>();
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

MeetingRecord MemoryMeetingBook::recordOf(const QString& deviceId) const
{
    return records_.value(deviceId);
}

std::optional<QString> MemoryMeetingBook::deviceWithMeetingId(const QString& meetingId) const
{
    if (meetingId.isEmpty())
        return std::nullopt;
    for (auto it = records_.cbegin(); it != records_.cend(); ++it)
        if (it.value().meetingId == meetingId)
            return it.key();
    return std::nullopt;
}

QCoro::Task<void> MemoryMeetingBook::save(QString deviceId, MeetingRecord record)
{
    records_.insert(deviceId, std::move(record));
    co_return;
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
    const QString stored = secrets_->read(SecretStore::meetingIdKey());
    if (isMeetingId(stored))
        co_return stored;
    const QString drawn = draw();
    // Stored before anyone hears of it: an id told and then lost would strand the devices that
    // keep it.
    auto writing = secrets_->write(SecretStore::meetingIdKey(), drawn);
    co_await std::move(writing);
    co_return drawn;
}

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

QCoro::Task<void> SecretMeetingBook::save(QString deviceId, MeetingRecord record)
{
    Json all = records(*secrets_);
    all[deviceId.toStdString()] = record.toJson();
    auto writing = secrets_->write(SecretStore::pairMeetingsKey(), jsonDumpString(all));
    co_await std::move(writing);
}

QCoro::Task<void> SecretMeetingBook::forget(std::shared_ptr<SecretStore> secrets, QString deviceId)
{
    Json all = records(*secrets);
    if (all.erase(deviceId.toStdString()) == 0)
        co_return;
    auto writing
        = secrets->write(SecretStore::pairMeetingsKey(), all.empty() ? QString() : jsonDumpString(all));
    co_await std::move(writing);
}
