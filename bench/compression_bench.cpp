// Measures the planning of one compression of a 5,000-message conversation with 50 memories
// (everything a compression does except the summary calls: the split, the memory check, the
// excerpts, the projection and the view), and applying the resulting view to the conversation.
// Each figure is the median of several runs.

#include "ai/context/context_compressor.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The history ends up one longer than this, since the system message comes on top. The label main
// prints spells out 5000, so a change here needs the same change there.
constexpr int kMessages = 5000;
// One memory for every hundred messages: the last, number 49, falls just after message 4900. With
// more than 50, the later ones would be dated after the end of the conversation.
constexpr int kMemories = 50;
constexpr int kRuns = 15;

// Sorts its own copy, so the caller's order stays as it was. With 15 runs it returns element 7,
// the eighth smallest; an even count would give the upper of the two middle values. The list must
// not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const QString& paragraph()
{
    static const QString text = QString::fromUtf8(
        "这是一段用于测量的混合文本，包含中文句子、English words, digits 12345 and punctuation！"
        "The quick brown fox jumps over the lazy dog. 以及一些说明和换行。\nA second line explains "
        "the compression in plain English, so that about half of the characters are Latin.\n");
    return text;
}

// Messages are ten minutes apart and strictly ascending, with the system message first. The last
// one sits at 60 + 4999 * 600 = 2,999,460 seconds, which still fits in an int.
QList<ChatMessage> conversation(const QDateTime& start)
{
    QList<ChatMessage> history;
    history.reserve(kMessages + 1);
    ChatMessage::Fields system;
    system.id = QStringLiteral("system");
    system.conversationId = QStringLiteral("conv-bench");
    system.role = MessageRole::system;
    system.content = QStringLiteral("你是一个耐心的助手。");
    system.createdAt = start;
    history.push_back(ChatMessage(system));
    for (int i = 0; i < kMessages; ++i) {
        ChatMessage::Fields fields;
        fields.id = QStringLiteral("message-%1").arg(i);
        fields.conversationId = QStringLiteral("conv-bench");
        fields.role = i % 2 == 0 ? MessageRole::user : MessageRole::assistant;
        // Short questions, answers of one to four paragraphs.
        fields.content = i % 2 == 0 ? paragraph().left(40 + i % 60) : paragraph().repeated(1 + i % 4);
        fields.createdAt = start.addSecs(60 + i * 600);
        fields.updatedAt = fields.createdAt;
        fields.deviceId = QStringLiteral("device");
        history.push_back(ChatMessage(fields));
    }
    return history;
}

// Memory i is dated 30 seconds after message 100 * i, so it falls between two messages: memory 3
// is at second 180,090, message 300 at 180,060 and message 301 at 180,660. This spacing has to
// follow the one in conversation().
QList<ImportantMemory> memories(const QDateTime& start)
{
    QList<ImportantMemory> list;
    for (int i = 0; i < kMemories; ++i) {
        ImportantMemory::Fields fields;
        fields.id = QStringLiteral("memory-%1").arg(i);
        fields.conversationId = QStringLiteral("conv-bench");
        fields.summary = QStringLiteral("用户偏好 %1：喜欢简洁的回答").arg(i);
        // Every hundredth message is where a memory came from.
        fields.createdAt = start.addSecs(60 + i * 100 * 600 + 30);
        list.push_back(ImportantMemory(fields));
    }
    return list;
}

} // namespace

int main()
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    const QList<ChatMessage> history = conversation(start);
    const QList<ImportantMemory> sources = memories(start);
    const ConversationSettings settings = ConversationSettings::forNew(QStringLiteral("conv-bench"));

    std::vector<double> planTimes;
    // Declared outside the loop because the view from the last run is what the second loop
    // applies. That loop dereferences it unchecked, which holds as long as kRuns is at least 1.
    std::optional<CompactionView> view;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const CompressionPlan plan = ContextCompressor::plan(history, sources, settings);
        // Building the view belongs to the timed span. The fixed summary text takes the place of a
        // model's answer, so no call is waited for.
        view = ContextCompressor::viewFrom(
            plan, history, QStringLiteral("conv-bench"), QStringLiteral("device"), QStringLiteral("摘要"));
        planTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Printed after the time has been recorded, so the output does not count, and once only,
        // as the input is the same in each run.
        if (run == 0) {
            if (plan.refusal)
                std::fprintf(stderr, "refused: %s\n", qPrintable(*plan.refusal));
            std::fprintf(stderr, "folded %d, excerpted %d, kept for memories %d\n", plan.foldedCount,
                plan.excerptedCount, plan.protectedCount);
        }
    }

    std::vector<double> materializeTimes;
    qsizetype shown = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Adding up the sizes uses each result, so the work being timed cannot be dropped as
        // having no effect.
        shown += view->materialize(history).size();
        materializeTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (shown <= 0)
        std::fprintf(stderr, "nothing shown\n");

    // The figures go to stdout and the diagnostics to stderr, so the two can be separated.
    std::printf("compression plan 5000 messages: %.2f ms\n", median(planTimes));
    std::printf("compaction view materialize: %.2f ms\n", median(materializeTimes));
    return 0;
}
