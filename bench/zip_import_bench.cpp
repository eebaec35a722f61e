// Imports a generated DeepSeek data archive of 1,000 sessions, each with a few turns and one
// uploaded file, through the launch-file import into a fresh data root, and reports the pace
// (archive megabytes per second) and the peak memory the import took relative to the
// archive's size.
//
// BENCH_SESSIONS (1000) and BENCH_FILE_KB (200) change the shape.

// The container waits on signals; this file has no precompiled header to bring that in.
#include <QCoro/QCoroSignal>

#include "base/di/provider_container.h"
#include "import/deepseek_zip_importer.h"
#include "import/external_file_import.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zip.h>

namespace {

int envInt(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

const int kSessions = envInt("BENCH_SESSIONS", 1000);
const int kFileBytes = envInt("BENCH_FILE_KB", 200) * 1024;

std::string sessionJson(int s)
{
    const std::string id = "s-" + std::to_string(s);
    std::string out = "{\"title\":\"基准会话 " + std::to_string(s) + "\",\"messages\":[";
    for (int m = 0; m < 6; ++m) {
        if (m)
            out += ",";
        const long long at = 1714550000LL + s * 100 + m;
        out += "{\"id\":\"" + std::to_string(m) + "\",\"role\":\"" + (m % 2 ? "ASSISTANT" : "USER")
            + "\",\"inserted_at\":" + std::to_string(at) + ",\"fragments\":[";
        if (m % 2) {
            out += "{\"type\":\"THINK\",\"content\":\"先想一想这个问题的几个方面，再给出回答。\"},"
                   "{\"type\":\"RESPONSE\",\"content\":\"这是第 "
                + std::to_string(m) + " 条回答：路线一共十二公里，大约需要四个小时。\"}";
        } else {
            out += "{\"type\":\"REQUEST\",\"content\":\"周末去哪里爬山比较好？第 " + std::to_string(m)
                + " 问。\"}";
            if (m == 0)
                out += ",{\"type\":\"FILE\",\"files\":[{\"file_name\":\"照片.jpg\",\"export_path\":\"chat_"
                       "sessions/"
                    + id + "_files/photo.jpg\",\"is_image\":true,\"mime_type\":\"image/jpeg\"}]}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

// The uploaded files are written to disk first and added from there, so that building the
// archive leaves no large buffers behind in this process to blur the memory figure.
qint64 writeArchive(const QString& path, const QString& scratch)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return -1;
    std::vector<std::string> texts;
    texts.reserve(size_t(kSessions) * 2 + 1);
    std::string index = "[";
    for (int s = 0; s < kSessions; ++s)
        index += (s ? ",{\"id\":\"s-" : "{\"id\":\"s-") + std::to_string(s) + "\",\"title\":\"会话\"}";
    index += "]";
    const auto addText = [&](const std::string& name, const std::string& text) {
        texts.push_back(text);
        zip_source_t* source = zip_source_buffer(archive, texts.back().data(), texts.back().size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    };
    addText("deepseek_data/chat_session_index.json", index);
    QDir().mkpath(scratch);
    unsigned seed = 7;
    std::vector<char> bytes(static_cast<size_t>(kFileBytes), 0);
    for (int s = 0; s < kSessions; ++s) {
        const std::string id = "s-" + std::to_string(s);
        addText("deepseek_data/chat_sessions/" + id + ".json", sessionJson(s));
        // Photos do not compress: random bytes, stored as they are.
        for (char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = char(seed >> 24);
        }
        const QString file = QDir(scratch).filePath(QString::number(s));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes.data(), qint64(bytes.size()));
        out.close();
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        const zip_int64_t at = zip_file_add(archive,
            ("deepseek_data/chat_sessions/" + id + "_files/photo.jpg").c_str(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(at), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0)
        return -1;
    QDir(scratch).removeRecursively();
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

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    const QString path = QDir(home.path()).filePath(QStringLiteral("deepseek_data.zip"));
    const qint64 archiveBytes = writeArchive(path, QDir(home.path()).filePath(QStringLiteral("scratch")));
    if (archiveBytes <= 0) {
        std::fprintf(stderr, "could not build the archive\n");
        return 1;
    }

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

    const QString expected
        = QStringLiteral("已从 ZIP 自动导入 %1 个会话、%2 条消息").arg(kSessions).arg(kSessions * 6);
    if (result.message != expected) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(result.message));
        return 1;
    }
    // The same archive read from memory and copied, as the import wizard reads it.
    QFile archive(path);
    archive.open(QIODevice::ReadOnly);
    QByteArray bytes = archive.readAll();
    timer.restart();
    const ZipImportResult read = QCoro::waitFor(
        DeepSeekZipImporter(QDir(home.path()).filePath(QStringLiteral("again"))).parseBytes(bytes));
    const double readSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (read.error || read.conversations.size() != kSessions)
        return 1;

    const double megabytes = double(archiveBytes) / (1024.0 * 1024.0);
    std::printf("zip import in-memory read and copy seconds: %.2f s\n", readSeconds);
    std::printf("zip import archive size: %.1f MB\n", megabytes);
    std::printf("zip import seconds: %.2f s\n", seconds);
    std::printf("zip import MB per second: %.1f\n", megabytes / seconds);
    std::printf("zip import peak memory ratio: %.2f\n", double(peak - before) / double(archiveBytes));
    return 0;
}
