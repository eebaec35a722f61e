// Two devices in this process sync through their sync engines over the npm signalling server on
// 127.0.0.1 and real WebRTC channels. Both hold the same 50,000 messages of about 300 characters
// in 100 conversations; each then edits a different 10 %. Measured: from "sync now" until both
// devices have merged the other's snapshot.

#include "data/models/chat_message.h"
#include "data/store/store_schema.h"
#include "peer_rtc/pipeline_teardown.h"
#include "support/peer_server_process.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "sync/engine/engine_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kMessages = 50000;
constexpr int kConversations = 100;
constexpr int kEdited = kMessages / 10;

ChatMessage message(int i)
{
    static const QString body = QString(290, QChar(u'聊'));
    ChatMessage::Fields f;
    f.id = QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0'));
    f.conversationId = QStringLiteral("conv-%1").arg(i % kConversations);
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = body + QStringLiteral(" #%1").arg(i);
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = QStringLiteral("dev-seed");
    f.versionVector = VectorClock().tick(QStringLiteral("dev-seed"));
    return ChatMessage(std::move(f));
}

// The same rows on both devices, then `device` edits its own tenth.
void seed(EngineDevice& device, int editedFrom)
{
    await(device.data->db->transaction([](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        for (int c = 0; c < kConversations; ++c) {
            const QString id = QStringLiteral("conv-%1").arg(c);
            sql.insert(QStringLiteral("conversations"), Conversation::create(id, id).toRow(),
                ConflictAlgorithm::replace);
        }
        for (int i = 0; i < kMessages; ++i)
            sql.insert(QStringLiteral("chat_messages"), message(i).toRow());
    }));
    QList<ChatMessage> edits;
    for (int i = editedFrom; i < editedFrom + kEdited; ++i) {
        ChatMessage::Changes changes;
        changes.content
            = message(i).content() + QStringLiteral(" (edited on ") + device.id() + QLatin1Char(')');
        edits.append(message(i).copyWith(changes).touch(device.id()));
    }
    await(device.data->messages->insertOrMergeAll(edits));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    TestCertificates::trust();
    PeerServerProcess server;
    if (!server.start({ .expireTimeoutMs = 1000 })) {
        std::fprintf(stderr, "the signalling server did not start\n");
        return 0;
    }
    int result = 0;
    {
        EngineDevice a(QStringLiteral("dev-a"), home.filePath(QStringLiteral("a")));
        EngineDevice b(QStringLiteral("dev-b"), home.filePath(QStringLiteral("b")));
        const QByteArray secret(32, '\x5a');
        a.pairWith(b, secret);
        b.pairWith(a, secret);
        seed(a, 0);
        seed(b, kEdited);
        a.build(server.port());
        b.build(server.port());
        // B registers and waits for A, as a device that synced before would.
        await(b.engine->syncNow());
        waitUntil([&] { return b.engine->transport().hasPeer(); }, std::chrono::seconds(15));

        QElapsedTimer timer;
        timer.start();
        await(a.engine->syncNow());
        const bool done = a.waitSettled(b.id(), std::chrono::minutes(3))
            && b.waitSettled(a.id(), std::chrono::minutes(3));
        const qint64 ms = timer.elapsed();
        if (!done || !a.infoOrError(b.id()).startsWith(QStringLiteral("已合并对端快照："))
            || !b.infoOrError(a.id()).startsWith(QStringLiteral("已合并对端快照："))) {
            std::fprintf(
                stderr, "sync did not finish:\n%s%s", qPrintable(a.describe()), qPrintable(b.describe()));
        } else {
            std::printf("p2p sync 50000 messages: %lld ms\n", static_cast<long long>(ms));
        }
        await(a.engine->dispose());
        await(b.engine->dispose());
        a.engine.reset();
        b.engine.reset();
        peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20));
    }
    return result;
}
