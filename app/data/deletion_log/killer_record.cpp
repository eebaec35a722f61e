/*
 * Builds, merges and serializes single tombstones as values: the with… methods and the merge
 * return changed copies and leave the original as it was. Reading turns loose JSON into a record
 * without judging whether its ids are usable, so a caller that needs a usable one has to ask
 * isValid() afterwards. Writing has two routes, a JSON document and text appended directly, which
 * must stay in step. The identity key leaves out time, sight and device, so two tombstones of the
 * same thing can be matched by it and then united.
 */
#include "data/deletion_log/killer_record.h"

#include "base/clock.h"
#include "base/json_text.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
// Null becomes an empty string and a string is taken without its quotes; anything else becomes its
// JSON text, so an id stored as the number 42 reads as "42".
QString textForm(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}
} // namespace

// Checks nothing and leaves the device id empty; withDeviceId() sets it afterwards.
KillerRecord::KillerRecord(QString kind, QString conversationId, std::optional<QString> messageId,
    qint64 deletedAt, std::optional<SeenWrites> seen)
    : kind_(std::move(kind))
    , conversationId_(std::move(conversationId))
    , messageId_(std::move(messageId))
    , deletedAt_(deletedAt)
    , seen_(std::move(seen))
{
}

KillerRecord KillerRecord::conversation(const QString& conversationId, std::optional<SeenWrites> seen)
{
    return KillerRecord(QStringLiteral("conversation"), conversationId, std::nullopt,
        Clock::instance().nowMs(), std::move(seen));
}

KillerRecord KillerRecord::message(const QString& conversationId, const QString& messageId,
    std::optional<qint64> atUtcMs, std::optional<SeenWrites> seen)
{
    // Tests whether a time was given, not its value, so an explicit 0 is kept rather than replaced
    // by now.
    return KillerRecord(QStringLiteral("message"), conversationId, messageId,
        atUtcMs ? *atUtcMs : Clock::instance().nowMs(), std::move(seen));
}

KillerRecord KillerRecord::withDeletedAt(qint64 deletedAt) const
{
    KillerRecord copy = *this;
    copy.deletedAt_ = deletedAt;
    return copy;
}

KillerRecord KillerRecord::withSeen(std::optional<SeenWrites> seen) const
{
    KillerRecord copy = *this;
    copy.seen_ = std::move(seen);
    return copy;
}

KillerRecord KillerRecord::withDeviceId(QString deviceId) const
{
    KillerRecord copy = *this;
    // An id over the limit also clears the one the copy had; it is never cut short, since a
    // shortened id could match another device.
    copy.deviceId_ = deviceId.size() <= kMaxDeviceIdLength ? std::move(deviceId) : QString();
    return copy;
}

KillerRecord KillerRecord::unitedWith(const KillerRecord& other) const
{
    // Everything but the sight comes from the later deletion, device id included: times 100 and
    // 200 give the record of 200. On equal times this record wins, so the order of the operands
    // can decide the device id.
    KillerRecord united = deletedAt_ >= other.deletedAt_ ? *this : other;
    // A tombstone of an older build says nothing of what it saw: the other's sight stands.
    if (seen_ && other.seen_)
        united.seen_ = seen_->unite(*other.seen_);
    else
        united.seen_ = seen_ ? seen_ : other.seen_;
    return united;
}

KillerRecord KillerRecord::fromJson(const Json& object)
{
    auto field = [&](const char* key) -> const Json* {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    const Json* kind = field("kind");
    const Json* conversationId = field("conversationId");
    const Json* messageId = field("messageId");
    const Json* deletedAt = field("deletedAt");

    // A missing or null time stays 0, which loses to any positive time when united.
    qint64 time = 0;
    if (deletedAt && !deletedAt->is_null()) {
        if (deletedAt->is_number_integer()) {
            // Unsigned values can exceed qint64; they are capped at its maximum, as a plain cast
            // would turn them negative.
            time = deletedAt->is_number_unsigned() ? qint64(std::min<quint64>(
                       deletedAt->get<quint64>(), quint64(std::numeric_limits<qint64>::max())))
                                                   : deletedAt->get<qint64>();
        } else if (deletedAt->is_number_float()) {
            // Fractions are dropped toward zero, so 12.9 reads as 12. The bound lies just under
            // 2^63 (about 9.223e18), which keeps the cast below defined; NaN and infinities are
            // refused with it.
            const double d = std::trunc(deletedAt->get<double>());
            if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
                throw std::invalid_argument("deletedAt is out of range");
            time = qint64(d);
        } else {
            throw std::invalid_argument("deletedAt is not a number");
        }
    }
    std::optional<QString> message;
    if (messageId && !messageId->is_null())
        message = textForm(*messageId);
    std::optional<SeenWrites> seen;
    if (const Json* sight = field("seen"); sight && !sight->is_null())
        seen = SeenWrites::fromJson(*sight);
    // A missing kind becomes empty and therefore counts as a message tombstone, which isValid()
    // accepts only with both ids.
    KillerRecord record(kind ? textForm(*kind) : QString(),
        conversationId ? textForm(*conversationId) : QString(), message, time, std::move(seen));
    // Unlike the ids above, a number here is not turned into text but ignored.
    if (const Json* device = field("deviceId"); device && device->is_string())
        record = record.withDeviceId(textForm(*device));
    return record;
}

Json KillerRecord::toJson() const
{
    Json j = Json::object();
    j["kind"] = kind_;
    j["conversationId"] = conversationId_;
    if (messageId_)
        j["messageId"] = *messageId_;
    j["deletedAt"] = static_cast<std::int64_t>(deletedAt_);
    // Last, and only when known: builds that do not know it read the rest as they always did.
    if (seen_)
        j["seen"] = seen_->toJson();
    if (!deviceId_.isEmpty())
        j["deviceId"] = deviceId_;
    return j;
}

// A field added to or moved in toJson() needs the same change here, including the conditions under
// which optional fields are left out.
void KillerRecord::appendJson(std::string& out) const
{
    // Field for field as toJson() writes them, in its order.
    out += "{\"kind\":";
    JsonText::appendString(out, kind_);
    out += ',';
    JsonText::appendKey(out, "conversationId");
    JsonText::appendString(out, conversationId_);
    if (messageId_) {
        out += ',';
        JsonText::appendKey(out, "messageId");
        JsonText::appendString(out, *messageId_);
    }
    out += ',';
    JsonText::appendKey(out, "deletedAt");
    JsonText::appendInt(out, deletedAt_);
    if (seen_) {
        out += ',';
        JsonText::appendKey(out, "seen");
        seen_->appendJson(out);
    }
    if (!deviceId_.isEmpty()) {
        out += ',';
        JsonText::appendKey(out, "deviceId");
        JsonText::appendString(out, deviceId_);
    }
    out += '}';
}

QString KillerRecord::identityKey() const
{
    // A message id on a conversation tombstone is ignored, so it cannot split the key of one
    // conversation.
    if (isConversation())
        return QStringLiteral("c|") + conversationId_;
    return QStringLiteral("m|") + conversationId_ + QLatin1Char('|') + messageId_.value_or(QString());
}

bool KillerRecord::isValid() const
{
    if (isConversation())
        return !conversationId_.isEmpty();
    return !conversationId_.isEmpty() && messageId_ && !messageId_->isEmpty();
}
