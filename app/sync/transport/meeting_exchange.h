#pragma once

#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ChallengeTargets;
class LastingRegistrations;
class MeetingBook;
struct ChannelBinding;

// Where two devices meet, told over a channel both proved: each says at which meeting id it is
// reached and what it holds of the other's (MeetingNote), and answers until both know both. What
// a device says it holds of ours settles where it looks for us; its own id becomes the one we
// challenge, and the places it was before are no longer looked at. Once the other device has
// moved, the old form and the rendezvous kept for it are left.
class MeetingExchange : public QObject {
    Q_OBJECT
public:
    // The proven channel bound under a key, while it lasts; null after.
    using Lookup = std::function<std::shared_ptr<ChannelBinding>(const QString& key)>;
    using OnError = std::function<void(QString deviceId, QString text)>;

    MeetingExchange(std::shared_ptr<MeetingBook> book, LastingRegistrations& registrations,
        ChallengeTargets& targets, Lookup lookup, OnError onError, QObject* parent = nullptr);

    // Tells the other end of the channel where this device is reached, unless the same was told
    // on it before.
    QCoro::Task<void> tell(QString key);
    // Takes the other end's "meeting" message, keeps what it changes, and answers.
    QCoro::Task<void> take(QString key, Json message);

private:
    std::shared_ptr<MeetingBook> book_;
    LastingRegistrations& registrations_;
    ChallengeTargets& targets_;
    Lookup lookup_;
    OnError onError_;
};
