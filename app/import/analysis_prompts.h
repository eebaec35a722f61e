#pragma once

#include <QString>

// The two requests that ask the model how a chat log marks its speakers.

// For the start of a log; `sample` is placed between the two "---" lines as it stands.
QString analysisPrompt(const QString& sample);
// For the two heads the user marked by hand, each with the start of the body after it.
QString anchoredAnalysisPrompt(
    const QString& aiHead, const QString& aiBodyStart, const QString& userHead, const QString& userBodyStart);
