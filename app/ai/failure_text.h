#pragma once

#include <QString>

#include <exception>
#include <optional>

// The printable form of any failure, as the error wording and the feature-failure recognition
// search it: an AiRequestError's text form, an AiClientError's or StateError's message, what()
// of any other standard exception. An empty pointer gives the empty text.
QString failureText(const std::exception_ptr& failure);

// The response body of an AiRequestError as text (a JSON string as its contents, any other value
// in its compact JSON form); nothing for other failures or a failure without body.
std::optional<QString> failureBodyText(const std::exception_ptr& failure);
