#pragma once

#include "ai/ai_service_config.h"
#include "providers/ai_providers.h"

#include <QCoro/QCoroTask>

#include <optional>

// Tries a service configuration without saving it: nothing when the service answered and took
// the key, else a text for the user. Never throws.
//
// DeepSeek runs the client's own connection test. Any other service must answer its model list
// ("GET /models") with a success status and a "data" list: a wrong key (401/403), another
// status, no answer or a page that is no model list each fail with their own text, so a key the
// service refuses is never reported as valid.
QCoro::Task<std::optional<QString>> testApiServiceConnection(
    AiServiceConfig config, AiClientEnvironment environment);
