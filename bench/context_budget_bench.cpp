// Measures the token estimate over 10 MB of mixed Chinese and English text, and one context
// fit of a 5,000-message conversation with 50 memories into a 64,000-token window (no slide
// anchor, so the whole history is walked). Each figure is the median of several runs.

#include "ai/context/context_budget.h"
#include "ai/context/token_estimator.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Decimal megabytes, in step with the division by 1e6 in the rate.
constexpr qint64 kTextBytes = 10 * 1000 * 1000;
constexpr int kMessages = 5000;
constexpr int kMemories = 50;
constexpr int kRuns = 15;

// Built on the first call and shared afterwards. The emoji take two UTF-16 units each and four
// bytes in UTF-8, so the length of the QString and its size in bytes are different numbers.
const QString& paragraph()
{
    static const QString text = QString::fromUtf8(
        "这是一段用于测量的混合文本，包含中文句子、English words, digits 12345 and punctuation！"
        "The quick brown fox jumps over the lazy dog. ひらがなとカタカナも少し。全角ＡＢＣ，"
        "以及一些表情 😀🎉 和换行。\nA second line explains the estimate in plain English, "
        "so that roughly half of the characters are Latin letters and spaces.\n");
    return text;
}

// Expects at least one value; with 15 runs the result is the eighth smallest. A single slow run
// therefore does not move the figure much.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds the number of repeats up, so the text is never shorter than asked. With a 400-byte
// paragraph, 1,000 bytes would give (1000 + 399) / 400 = 3 repeats, or 1,200 bytes.
QString mixedText(qint64 utf8Bytes)
{
    const qint64 unit = paragraph().toUtf8().size();
    return paragraph().repeated(qsizetype((utf8Bytes + unit - 1) / unit));
}

double tokenEstimateMegabytesPerSecond()
{
    const QString text = mixedText(kTextBytes);
    // Taken from the finished text and not from kTextBytes, because rounding up to whole
    // paragraphs can make it slightly longer. The conversion to UTF-8 happens here, outside the
    // timed loop.
    const double megabytes = double(text.toUtf8().size()) / 1e6;
    std::vector<double> rates;
    qint64 sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The sum is checked after the loop, which keeps the estimates in use and shows a result
        // that makes no sense.
        sink += TokenEstimator::estimate(text);
        // Nanoseconds divided by 1e9 are seconds, so each entry is a rate and higher is better,
        // unlike the times in the other function.
        rates.push_back(megabytes / (double(timer.nsecsElapsed()) / 1e9));
    }
    if (sink <= 0)
        std::fprintf(stderr, "unexpected estimate\n");
    return median(rates);
}

double contextFitMilliseconds()
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    const QString text = paragraph();
    QList<ChatMessage> history;
    history.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        ChatMessage::Fields fields;
        fields.id = QStringLiteral("message-%1").arg(i);
        fields.conversationId = QStringLiteral("conv-bench");
        fields.role = i % 2 == 0 ? MessageRole::user : MessageRole::assistant;
        // Short questions, answers of one to four paragraphs (about 120 to 500 tokens).
        fields.content = i % 2 == 0 ? text.left(40 + i % 60) : text.repeated(1 + i % 4);
        // Thirty seconds apart: the last message is at second 149,970 and the current one, set
        // below, at 150,000, so the current message is the newest.
        fields.createdAt = start.addSecs(i * 30);
        fields.updatedAt = fields.createdAt;
        fields.deviceId = QStringLiteral("device");
        // Pins messages 7, 507 and so on up to 4507, ten in all and spread over the whole history.
        // All have odd numbers, so they are the longer assistant answers.
        fields.pinned = i % 500 == 7;
        history.push_back(ChatMessage(fields));
    }
    QList<ImportantMemory> memories;
    for (int i = 0; i < kMemories; ++i) {
        ImportantMemory::Fields fields;
        fields.id = QStringLiteral("memory-%1").arg(i);
        fields.conversationId = QStringLiteral("conv-bench");
        fields.summary = QStringLiteral("用户偏好 %1：").arg(i) + text.left(30 + i);
        // Scatters the importance instead of letting it rise with age: memories 1, 2 and 3 get
        // 0.37, 0.74 and 0.11. As 37 and 100 share no factor, the 50 values are all different.
        fields.importance = double((i * 37) % 100) / 100.0;
        fields.createdAt = start.addSecs(i);
        memories.push_back(ImportantMemory(fields));
    }
    ChatMessage::Fields currentFields;
    currentFields.id = QStringLiteral("current");
    currentFields.content = text;
    currentFields.createdAt = start.addSecs(kMessages * 30);
    const ChatMessage current(currentFields);
    const ConversationSettings settings = ConversationSettings::forNew(QStringLiteral("conv-bench"));

    std::vector<double> times;
    qint64 kept = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const BudgetResult result = ContextBudget::fit(current, history, memories,
            QStringLiteral("deepseek-flash"), settings, std::nullopt, QStringLiteral("你是一个耐心的助手。"));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Overwritten in each run, since the same input is fitted every time; the check below
        // needs only one of them.
        kept = result.report.keptCount;
        if (run == 0)
            std::fprintf(stderr, "%s\n", qPrintable(result.report.summary()));
    }
    if (kept <= 0)
        std::fprintf(stderr, "nothing kept\n");
    return median(times);
}

} // namespace

int main()
{
    const double rate = tokenEstimateMegabytesPerSecond();
    const double fit = contextFitMilliseconds();
    std::printf("token estimate: %.0f MB/s\n", rate);
    std::printf("context fit 5000 messages: %.2f ms\n", fit);
    return 0;
}
