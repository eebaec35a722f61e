/*
 * Turns a sample of a plain-text chat log, or two heads marked by hand, into a description of how
 * that log marks its speakers. Both coroutine entries build a prompt, send it through ask and get
 * the answer back by way of readReply; a failure on that path ends in their catch blocks as a
 * debug line and an empty result. A third path skips the provider and derives the markers from the
 * marked heads alone. The provider pointer is the only state the calls share.
 */
#include "import/import_format_analyzer.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_json_reading.h"
#include "ai/ai_provider.h"
#include "base/error_text.h"
#include "import/analysis_prompts.h"
#include "text/import_text.h"

#include <QDebug>
#include <QRegularExpression>

#include <exception>

namespace {

// "\s" of script regular expressions, which also counts the wide spaces of CJK text.
#define MW_SPACE                                                                                             \
    "[\\t\\n\\v\\f\\r "                                                                                      \
    "\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]"

// The first `count` characters, never ending inside a surrogate pair.
QString leading(const QString& text, int count)
{
    if (text.size() <= count)
        return text;
    int cut = count;
    // With a count of 12000, a high surrogate at index 11999 has its partner at 12000, so the cut
    // moves back to 11999 and the pair is dropped whole.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

// A head with its dates, times and half-width bracketed parts removed.
QString stripTime(const QString& head)
{
    // The order matters: "Tom 2024-01-02 10:30" becomes "Tom" through the second pattern, but if
    // the bare time went first, the date would stay behind, as no later pattern takes a date
    // outside brackets.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\[[^\\]]*\\d{1,4}[-/]\\d{1,2}[-/]\\d{1,2}[^\\]]*\\]")),
        QRegularExpression(
            QStringLiteral("\\d{4}[-/]\\d{1,2}[-/]\\d{1,2}" MW_SPACE "+\\d{1,2}:\\d{2}(?::\\d{2})?")),
        QRegularExpression(QStringLiteral("\\d{1,2}:\\d{2}(?::\\d{2})?")),
        QRegularExpression(QStringLiteral("\\[[^\\]]*\\]")),
    };
    QString text = trimText(head);
    for (const QRegularExpression& pattern : patterns)
        text.remove(pattern);
    return trimText(text);
}

} // namespace

// The pointer must not be null, since ask dereferences it unchecked.
ImportFormatAnalyzer::ImportFormatAnalyzer(std::shared_ptr<AiProvider> provider)
    : provider_(std::move(provider))
{
}

QCoro::Task<std::optional<ImportFormatSpec>> ImportFormatAnalyzer::analyze(QString logText)
{
    if (trimText(logText).isEmpty())
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        auto task = ask(analysisPrompt(leading(logText, kSampleChars)), 0.1);
        // A failure inside ask is rethrown at this await, so the await has to stay within the try
        // block.
        std::optional<ImportFormatSpec> spec = co_await std::move(task);
        co_return spec;
    } catch (...) {
        failure = std::current_exception();
    }
    qDebug().noquote() << QStringLiteral("ImportFormatAnalyzer failed: ") + errorText(failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ImportFormatSpec>> ImportFormatAnalyzer::analyzeWithAnchors(
    QString aiHead, QString aiBodyStart, QString userHead, QString userBodyStart)
{
    std::exception_ptr failure;
    try {
        const QString prompt = anchoredAnalysisPrompt(
            aiHead, leading(aiBodyStart, kBodyStartChars), userHead, leading(userBodyStart, kBodyStartChars));
        auto task = ask(prompt, 0.0);
        std::optional<ImportFormatSpec> spec = co_await std::move(task);
        // The reply may carry its own "anchored" value, so the flag is set here whatever the model
        // wrote.
        if (spec)
            spec = spec->withAnchored(true);
        co_return spec;
    } catch (...) {
        failure = std::current_exception();
    }
    qDebug().noquote() << QStringLiteral("ImportFormatAnalyzer.analyzeWithAnchors failed: ")
            + errorText(failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ImportFormatSpec>> ImportFormatAnalyzer::ask(QString prompt, double temperature)
{
    AiRequestOptions options;
    options.thinking = false;
    options.webSearch = false;
    options.temperature = temperature;
    options.reasoningEffort = QStringLiteral("high");
    options.answerLimit = AiCallLimits::formatAnalysis;
    QList<AiMessage> messages { AiMessage { QStringLiteral("user"), prompt, {} } };
    auto task = provider_->sendMessage(std::move(messages), std::move(options));
    const AiResponse response = co_await std::move(task);
    // A JsonParseError from here passes through ask to the catch block of the calling entry.
    std::optional<ImportFormatSpec> spec = readReply(response.content);
    co_return spec;
}

std::optional<ImportFormatSpec> ImportFormatAnalyzer::readReply(const QString& reply)
{
    QString text = trimText(reply);
    if (text.startsWith(QStringLiteral("```"))) {
        static const QRegularExpression open(QStringLiteral("^```[a-zA-Z]*" MW_SPACE "*"));
        static const QRegularExpression close(QStringLiteral(MW_SPACE "*```$"));
        const QRegularExpressionMatch opening = open.match(text);
        if (opening.hasMatch())
            text.remove(opening.capturedStart(), opening.capturedLength());
        const QRegularExpressionMatch closing = close.match(text);
        if (closing.hasMatch())
            text.remove(closing.capturedStart(), closing.capturedLength());
    }
    // The slice runs from the first opening to the last closing brace, so nested objects stay
    // whole: in "Here: {"a":1} done" these are 6 and 12, and 7 characters are parsed. A stray
    // brace in the surrounding prose widens the slice and can make the parse fail.
    const qsizetype first = text.indexOf(QLatin1Char('{'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
    if (first < 0 || first >= last)
        return std::nullopt;
    const Json json = aijson::parseAnswer(text.mid(first, last - first + 1));
    if (!json.is_object())
        throw JsonParseError("the reply is not a JSON object");
    ImportFormatSpec spec = ImportFormatSpec::fromJson(json);
    // An object without markers is an ordinary "nothing found" and does not throw, unlike
    // malformed JSON.
    if (!spec.isValid())
        return std::nullopt;
    return spec;
}

std::optional<ImportFormatSpec> ImportFormatAnalyzer::specFromAnchorsDirectly(
    const QString& aiHead, const QString& userHead)
{
    // An empty string stands for an unusable head; the limit of 20 counts UTF-16 units after the
    // time is removed.
    const auto usable = [](const QString& head) {
        const QString cleaned = stripTime(head);
        return cleaned.size() >= 1 && cleaned.size() <= 20 ? cleaned : QString();
    };
    const QString ai = usable(aiHead);
    const QString user = usable(userHead);
    // One usable head is enough, and the other speaker's marker list then stays empty.
    if (ai.isEmpty() && user.isEmpty())
        return std::nullopt;
    ImportFormatSpec spec;
    if (!user.isEmpty())
        spec.userMarkers = QStringList { user };
    if (!ai.isEmpty())
        spec.assistantMarkers = QStringList { ai };
    spec.note = QStringLiteral("由手动标注的标记头直接提取（未经大模型）");
    spec.anchored = true;
    return spec;
}
