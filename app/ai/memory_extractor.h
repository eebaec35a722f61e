#pragma once

#include "ai/memory_extraction.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AiProvider;

// Asks the model whether one exchange holds something worth remembering for good, with a strict
// scoring prompt and a hard summary budget, and reads its line-by-line answer.
class MemoryExtractor {
public:
    explicit MemoryExtractor(std::shared_ptr<AiProvider> provider);

    // Nothing when the reply has no summary or anything fails; never throws.
    QCoro::Task<std::optional<MemoryExtraction>> extract(QString answer, QString extraPrompt,
        int maxSummaryChars, QString userText, QStringList groupRoles = {});

    static QString systemPromptFor(int maxSummaryChars, const QString& extraPrompt);
    // IMPORTANCE, SUMMARY, TAGS, REASONING, SCOPE and ROLE from "KEY: value" lines, or from a
    // JSON object with the lower-case keys when there is no such line; empty when neither.
    static QMap<QString, QString> parseMemoryFields(const QString& reply);
    // A plain decimal ("0.9", " 1 "); nothing for words, exponents, infinities.
    static std::optional<double> readImportance(const QString& text);

private:
    std::shared_ptr<AiProvider> m_provider;
};
