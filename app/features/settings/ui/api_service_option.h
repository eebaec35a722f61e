#pragma once

#include "core/data_recipient.h"

#include <QList>
#include <QString>

struct AiServiceConfig;

// One AI service the settings offer: the official DeepSeek API, SiliconFlow, or any
// OpenAI-compatible service at an address of the user's own.
struct ApiServiceOption {
    QString id; // "deepseek", "siliconflow", "custom"
    QString label; // shown, and stored as the service name
    QString defaultBaseUrl; // empty for "custom": the address field gives it

    bool isCustom() const { return id == QLatin1String("custom"); }
    // Where the service's requests go, for the consent question.
    DataRecipient recipient() const;

    // The three services in the order the settings list them.
    static const QList<ApiServiceOption>& all();
    // The service with `id`; an unknown id is the DeepSeek one.
    static const ApiServiceOption& byId(const QString& id);
    // Which service a stored configuration belongs to.
    static const ApiServiceOption& forConfig(const AiServiceConfig& config);
};

// The sample address of the custom-service field's hint and of its error texts.
QString exampleCustomEndpointUrl();

// Why `text` is no usable base address of an OpenAI-compatible service, or an empty text when
// it is one (surrounding blanks are ignored; the path, port and query are not examined).
QString validateCustomEndpointUrl(const QString& text);
