/*
 * Maps message roles to their wire names and back; reading rejects unknown text, while writing
 * yields a name for any value.
 */
#include "data/models/message_role.h"

#include "data/models/record_format_error.h"

namespace MessageRoleX {

MessageRole fromWire(const QString& wire)
{
    if (wire == QLatin1String("user"))
        return MessageRole::user;
    if (wire == QLatin1String("assistant"))
        return MessageRole::assistant;
    if (wire == QLatin1String("system"))
        return MessageRole::system;
    throw RecordFormatError(QStringLiteral("Unknown message role: ") + wire);
}

QString wireName(MessageRole role)
{
    switch (role) {
    case MessageRole::user:
        return QStringLiteral("user");
    case MessageRole::assistant:
        return QStringLiteral("assistant");
    case MessageRole::system:
        return QStringLiteral("system");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. Without a
    // default case, compilers can warn about a role left out above.
    return QStringLiteral("user");
}

} // namespace MessageRoleX

QString toString(MessageRole role)
{
    return QStringLiteral("MessageRole.") + MessageRoleX::wireName(role);
}
