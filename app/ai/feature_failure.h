#pragma once

#include "ai/ai_feature.h"

#include <QString>

#include <exception>
#include <optional>

// A refusal of the service recognised as naming one optional feature: the chat switches that
// feature off for the current send, shows the notice and tries again.
class FeatureFailure {
public:
    enum class Value {
        imageRejected,
        fileRejected,
        searchToolFormatRejected,
        searchRejected,
        thinkingRejected
    };

    constexpr explicit FeatureFailure(Value value)
        : m_value(value)
    {
    }

    static FeatureFailure imageRejected() { return FeatureFailure(Value::imageRejected); }
    static FeatureFailure fileRejected() { return FeatureFailure(Value::fileRejected); }
    static FeatureFailure searchToolFormatRejected()
    {
        return FeatureFailure(Value::searchToolFormatRejected);
    }
    static FeatureFailure searchRejected() { return FeatureFailure(Value::searchRejected); }
    static FeatureFailure thinkingRejected() { return FeatureFailure(Value::thinkingRejected); }

    Value value() const { return m_value; }
    AiFeature feature() const;
    // Shown to the user, in Chinese.
    QString notice() const;

    bool operator==(const FeatureFailure&) const = default;

private:
    Value m_value;
};

// Reads the failure's text (and, for an AiRequestError, its response body) and names the feature
// the service refused, if any. Never fails.
std::optional<FeatureFailure> recognizeFeatureFailure(const std::exception_ptr& failure);
// The same rules on a text already collected; matched case-insensitively.
std::optional<FeatureFailure> recognizeFeatureFailureText(const QString& text);
