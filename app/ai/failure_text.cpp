/*
 * Rethrows a stored exception to learn its type, then reads its message or its response body. Both
 * functions test for a null pointer first, because rethrowing one is undefined.
 */
#include "ai/failure_text.h"

#include "ai/ai_client_error.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_request_error.h"
#include "core/state_error.h"

QString failureText(const std::exception_ptr& failure)
{
    if (!failure)
        return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        // Handlers are tried from top to bottom, so std::exception must stay below the specific
        // types or it would catch those derived from it.
        return error.text();
    } catch (const AiClientError& error) {
        return error.text();
    } catch (const StateError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

std::optional<QString> failureBodyText(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        if (!error.body)
            return std::nullopt;
        return aijson::toText(*error.body);
    } catch (...) {
        return std::nullopt;
    }
}
