#pragma once

#include "base/json.h"

#include <QList>
#include <QPair>
#include <QString>

// One message's version vector as a peer announces it in a "summary" message.
struct VectorSummaryEntry {
    QString messageId;
    // Device id -> counter, in the order the peer sent them.
    QList<QPair<QString, qint64>> vector;

    // {"messageId", "vector"}.
    Json toJson() const;
    // "messageId" must be text and "vector" an object of numbers (fractions dropped toward
    // zero); throws SyncWireError (a type error) otherwise.
    static VectorSummaryEntry fromJson(const Json& map);

    bool operator==(const VectorSummaryEntry&) const = default;
};
