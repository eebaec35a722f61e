#pragma once

#include <QString>

// A random version 4 UUID in its usual lower-case 36-character form, without braces.
QString newUuid();

// "conv-", the local time as yyyyMMddHHmmss, "-" and a new UUID. The time comes from
// Clock::instance(), so tests can pin it.
QString newConversationId();
