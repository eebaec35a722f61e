/*
 * Holds the message as UTF-8, which message() decodes back, beside both codes.
 */
#include "core/database_error.h"

DatabaseError::DatabaseError(const QString& message, int code, int extendedCode)
    : std::runtime_error(message.toStdString())
    , code_(code)
    , extendedCode_(extendedCode)
{
}
