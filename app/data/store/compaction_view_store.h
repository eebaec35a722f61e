#pragma once

#include "data/models/compaction_view.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// At most one compaction view per conversation. Every save and remove announces the
// conversation id on viewChanged after it has completed; what shows a view follows the
// database's write notice instead (TableFollow), which hears every writer.
class CompactionViewStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<std::optional<CompactionView>> get(QString conversationId) = 0;
    // Replaces the conversation's earlier view: a compression made (or chosen) here, stamped
    // now, or just past the stamp of the view it replaces when this device's clock is behind it.
    virtual QCoro::Task<void> save(CompactionView view) = 0;
    // A view that arrives from elsewhere (a merge), written with the stamp it carries.
    virtual QCoro::Task<void> saveArrived(CompactionView view) = 0;
    // The user's undo of a compression by `deviceId`: the conversation's view gives way to an
    // empty one (folding nothing, shortening nothing) under a new id, stamped as save stamps.
    // A row removed would leave nothing for a merge to judge, and the next one would bring the
    // other device's copy of the view back. Announces also when there was no view.
    virtual QCoro::Task<void> clearView(QString conversationId, QString deviceId) = 0;
    // Stops announcing.
    virtual void dispose() = 0;

Q_SIGNALS:
    void viewChanged(const QString& conversationId);
};
