#include "data/models/new_ids.h"

#include "base/clock.h"

#include <QUuid>

QString newUuid()
{
    // QUuid::createUuid draws from the system's random source and sets version 4 and the
    // RFC 4122 variant bits.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString newConversationId()
{
    const QDateTime local = Clock::instance().nowLocal();
    return QStringLiteral("conv-") + local.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('-')
        + newUuid();
}
