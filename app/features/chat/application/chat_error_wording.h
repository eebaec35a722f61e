#pragma once

#include <QString>

#include <exception>
#include <optional>

// Every failure of a chat send reaches the user as one Chinese message written for someone who
// does not read HTTP: what went wrong and what to do about it. The rules search the failure's
// text for fixed words, so the AI clients' error texts must keep naming transport failures as
// "Failed host lookup", "SocketException", "Connection closed while receiving data",
// "status code of N" and "timeout", and must carry no other number than the real status.

// The user's message for any failure of a send (network, time-out, broken stream, a refusal of
// the AI service). A StateError's own message passes through unchanged.
QString friendlyChatError(const std::exception_ptr& failure);

// The service's own message out of an AiRequestError's response body ("error.message",
// "message" or "error"), or the raw body cut to 300 characters; nothing for other failures.
std::optional<QString> serverMessage(const std::exception_ptr& failure);

// A Chinese rendering of a known service message, the message itself when it is not known,
// nothing for a missing or blank one.
std::optional<QString> translateServerMessage(const std::optional<QString>& message);

// The failure's text and, for an AiRequestError with a body, a blank and the body: what the send
// flow searches when it cannot tell which feature the service refused.
QString collectErrorText(const std::exception_ptr& failure);

// The automatic output limit for a thinking effort of 0, 1 or 2 (clamped).
qint64 suggestedMaxOutputTokens(qint64 thinkingEffort);

// The token budget of a memory side call: 8 % of the model's window, within 3000 to 12000.
qint64 memoryAuxBudget(const QString& modelId);
qint64 memoryAuxBudgetForWindow(qint64 window);
