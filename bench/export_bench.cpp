// Renders a 10,000-message conversation in every export format and prints the slowest.
#include "base/clock.h"
#include "export/conversation_exporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

// Builds one conversation in memory, alternating short user questions with longer replies that
// hold reasoning, lists and code, then times each format's rendering over that same list. A
// format's figure is the best of its three rounds, and the last line printed is the largest of
// those figures. An empty rendering ends the run with exit code 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
    const Conversation conversation(Conversation::Fields { .id = QStringLiteral("conv-bench"),
        .title = QStringLiteral("性能测试 Benchmark"),
        .createdAt = start,
        .updatedAt = start });

    QList<ChatMessage> messages;
    messages.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const bool user = i % 2 == 0;
        // Each literal has its own arg(i), which fills every %1 in it: reply 7 gets 7 both in its
        // reasoning and in "int x = 7;".
        QString content = user
            ? QStringLiteral("请解释一下第 %1 个问题：how does the cache behave under load?").arg(i)
            : QStringLiteral("<thinking>\n先分析问题 %1，再给出结论。\n</thinking>\n"
                             "## 结论\n1. 缓存命中率取决于访问模式。\n2. Use an LRU policy & measure <p99>.\n"
                             "```cpp\nint x = %1;\n```\n")
                  .arg(i);
        ChatMessage::CreateOptions options;
        options.createdAt = start.addSecs(i);
        options.id = QStringLiteral("m%1").arg(i);
        // Multiples of 50 are even, so the 200 attachments all fall on user messages.
        if (i % 50 == 0)
            options.attachments
                = { MessageAttachment(QStringLiteral("file"), QStringLiteral("file-%1").arg(i),
                    QStringLiteral("附件%1.pdf").arg(i), QStringLiteral("application/pdf")) };
        messages.push_back(ChatMessage::create(content, conversation.id(), QStringLiteral("dev-bench"),
            user ? MessageRole::user : MessageRole::assistant, options));
    }

    double slowest = 0;
    for (ExportFormat format : ExportFormatX::all()) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            // The UTF-8 conversion is inside the timed span; the empty check comes after the clock
            // is read.
            const QByteArray bytes = ConversationExporter::render(conversation, format, messages).toUtf8();
            best = std::min(best, timer.nsecsElapsed() / 1e6);
            if (bytes.isEmpty())
                return 1;
        }
        std::printf(
            "export %s 10000 messages: %.1f ms\n", qPrintable(ExportFormatX::extension(format)), best);
        // Bests of 12, 40 and 25 ms would leave 40 here.
        slowest = std::max(slowest, best);
    }
    std::printf("export slowest format 10000 messages: %.1f ms\n", slowest);
    return 0;
}
