#pragma once

#include "import/import_format_spec.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class AiProvider;

// Asks the model which heads a plain-text chat log uses to mark its speakers. An analysis never
// fails for the caller: a refused request, a network error or a reply that is not the expected
// JSON all yield no format description (with one line on the debug console).
class ImportFormatAnalyzer {
public:
    // At most this many characters of the log are sent.
    static constexpr int kSampleChars = 12000;
    // Of each hand-marked body, this many characters go along with its head.
    static constexpr int kBodyStartChars = 60;

    explicit ImportFormatAnalyzer(std::shared_ptr<AiProvider> provider);

    // A valid format description read from the start of the log, or none. An empty log sends nothing.
    QCoro::Task<std::optional<ImportFormatSpec>> analyze(QString logText);
    // A valid format description (marked anchored) read from the two heads the user marked, or none.
    QCoro::Task<std::optional<ImportFormatSpec>> analyzeWithAnchors(
        QString aiHead, QString aiBodyStart, QString userHead, QString userBodyStart);

    // Without the model: the two heads with their dates and times removed become the markers.
    // None when neither head leaves 1 to 20 characters.
    static std::optional<ImportFormatSpec> specFromAnchorsDirectly(
        const QString& aiHead, const QString& userHead);

    // The format description in a model reply: a code fence and prose around the object are ignored. None
    // when there is no object or it names no marker; throws JsonParseError when the object is
    // malformed or a field has the wrong type.
    static std::optional<ImportFormatSpec> readReply(const QString& reply);

private:
    QCoro::Task<std::optional<ImportFormatSpec>> ask(QString prompt, double temperature);

    std::shared_ptr<AiProvider> provider_;
};
