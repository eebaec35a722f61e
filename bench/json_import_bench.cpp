// Imports a generated chat export of one conversation with 100,000 messages through the
// launch-file import, into a fresh data root, and reports the pace and the peak memory the
// import took relative to the file's size.
//
// BENCH_MESSAGES changes the number of messages (100000).

// The container waits on signals; this file has no precompiled header to bring that in.
#include <QCoro/QCoroSignal>

#include "base/di/provider_container.h"
#include "import/external_file_import.h"
#include "import/import_orchestrator.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const int kMessages = qEnvironmentVariableIntValue("BENCH_MESSAGES") > 0
    ? qEnvironmentVariableIntValue("BENCH_MESSAGES")
    : 100000;

const char* const kSentences[] = {
    "今天的会议改到下午三点，请提前准备好季度报告。",
    "我们可以先把数据库的索引建好，再看查询计划。",
    "The quick brown fox jumps over the lazy dog.",
    "这个函数在输入为空的时候会直接返回，不会抛出异常。",
    "Let me check the logs and get back to you in a minute.",
    "周末去爬山吗？天气预报说会是晴天。",
    "模型的上下文窗口是有限的，所以需要压缩较早的消息。",
    "Remember to escape \\\"quotes\\\" and back\\\\slashes in JSON.",
    "路线一共十二公里，大约需要四个小时。",
    "Sure — here is a short summary of the discussion so far.",
};
constexpr int kSentenceCount = int(sizeof(kSentences) / sizeof(kSentences[0]));

// A few sentences chosen by a small deterministic generator, separated by escaped line breaks.
std::string paragraph(unsigned& seed, int sentences)
{
    std::string out;
    for (int i = 0; i < sentences; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i > 0)
            out += (seed >> 20) % 3 == 0 ? "\\n\\n" : " ";
        out += kSentences[(seed >> 16) % kSentenceCount];
    }
    return out;
}

std::string isoTime(int index)
{
    // One message every 7 seconds from 2025-01-01 08:00 (+08:00).
    const qint64 seconds = 1735689600LL + qint64(index) * 7;
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, 8 * 3600);
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "."
        + std::to_string(100000 + index % 900000) + "+08:00";
}

// Written piece by piece, so that generating the file costs no memory worth measuring.
qint64 writeExport(const QString& path)
{
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "{\"id\":\"0b9c6d1e-5a41-4c55-9d57-3b1f0e6a2c77\",\"title\":\"基准测试会话\","
           "\"inserted_at\":\"2025-01-01T08:00:00.000000+08:00\",\"updated_at\":\"2025-01-09T00:00:00.000000+"
           "08:00\","
           "\"messages\":[\n";
    unsigned seed = 42;
    for (int i = 0; i < kMessages; ++i) {
        const bool user = i % 2 == 0;
        if (i > 0)
            out << ",\n";
        out << "{\"id\":" << (i + 1)
            << ",\"parent_id\":" << (i == 0 ? std::string("null") : std::to_string(i)) << ",\"model\":\""
            << (user ? "" : "deepseek-reasoner") << "\",\"inserted_at\":\"" << isoTime(i)
            << "\",\"files\":[],\"fragments\":[";
        if (user) {
            out << "{\"type\":\"REQUEST\",\"content\":\"" << paragraph(seed, 1 + int(seed % 2)) << "\"}";
        } else {
            out << "{\"type\":\"THINK\",\"content\":\"" << paragraph(seed, 2) << "\"},"
                << "{\"type\":\"RESPONSE\",\"content\":\"" << paragraph(seed, 3 + int(seed % 3)) << "\"}";
        }
        out << "]}";
    }
    out << "\n]}\n";
    out.close();
    return QFileInfo(path).size();
}

// Resident set figures of this process, in bytes, from /proc/self/status.
qint64 statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Starts a fresh peak: the kernel resets VmHWM to the current resident size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

// One reply whose reasoning comes in `pieces` fragments, each worded apart (about 0.7 MB for
// 8,000): the importer folds repeated reasoning, which must not compare every pair of pieces.
QByteArray thinkingPiecesExport(int pieces)
{
    QByteArray fragments;
    unsigned seed = 7;
    for (int i = 0; i < pieces; ++i) {
        if (i > 0)
            fragments += ',';
        fragments += R"({"type":"THINK","content":"第)" + QByteArray::number(i) + "步："
            + QByteArray::fromStdString(paragraph(seed, 2)) + R"("})";
    }
    return R"({"id":"thinking","messages":[{"id":"1","role":"assistant","fragments":[)" + fragments
        + R"(,{"type":"RESPONSE","content":"答案"}]}]})";
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    const QString path = QDir(home.path()).filePath(QStringLiteral("export.json"));
    const qint64 fileBytes = writeExport(path);

    di::ProviderContainer container;
    // The database, the stores and the identity are open before the clock starts, as they
    // are at start-up when the launch file is imported.
    QCoro::waitFor(container.readAsync(messageStoreProvider));
    QCoro::waitFor(container.readAsync(conversationStoreProvider));
    QCoro::waitFor(container.readAsync(localIdentityProvider));

    resetPeak();
    const qint64 before = statusBytes("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const ExternalImportResult result = QCoro::waitFor(importExternalFile(&container, path));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peak = statusBytes("VmHWM:");

    const QString expected = QStringLiteral("已自动导入 %1 条消息").arg(kMessages);
    if (result.message != expected) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(result.message));
        return 1;
    }
    // The reading alone, for telling it apart from the writing.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    ImportOrchestrator orchestrator(nullptr, QStringLiteral("bench"));
    timer.restart();
    const ParseResult parsed = orchestrator.parseBytes(std::move(bytes), QStringLiteral("export.json"));
    const double parseSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!parsed.jsonResult || parsed.jsonResult->messages.size() != kMessages)
        return 1;

    std::printf("json import file size: %.1f MB\n", double(fileBytes) / (1024.0 * 1024.0));
    std::printf("json import parse seconds: %.2f s\n", parseSeconds);
    std::printf("json import seconds: %.2f s\n", seconds);
    std::printf("json import messages per second: %.0f\n", kMessages / seconds);
    std::printf("json import peak memory ratio: %.2f\n", double(peak - before) / double(fileBytes));

    constexpr int kThinkingPieces = 8000;
    const QByteArray thinking = thinkingPiecesExport(kThinkingPieces);
    timer.restart();
    const ParseResult pieces = orchestrator.parseBytes(thinking, QStringLiteral("thinking.json"));
    const qint64 piecesMs = timer.elapsed();
    if (!pieces.jsonResult || pieces.jsonResult->messages.size() != 1)
        return 1;
    std::printf("thinking pieces %d parse: %lld ms\n", kThinkingPieces, static_cast<long long>(piecesMs));
    return 0;
}
