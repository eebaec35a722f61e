#pragma once

#include <QString>

#include <exception>
#include <optional>

// The user's words for a request that got no answer from its server: which server was asked (its
// host, and the port when the address names one; never the path, the headers or the key) and
// what happened: the name did not resolve, the connection was refused, the network could not
// reach it, the secure connection failed, or it did not answer in time. Nothing for any other
// failure (an answer with an error status, a stream cut off, a local problem).
std::optional<QString> transportFailureWording(const std::exception_ptr& failure);

// The same words when only the failure's text is known (a failure from elsewhere that names its
// cause): the server is then "所选 AI 服务". Nothing when the text names none of those causes.
std::optional<QString> transportFailureWordingOfText(const QString& lowerCaseText);
