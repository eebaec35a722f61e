// Measures how the bucket's answers are read: the reader alone on pages of the size cap made of
// the worst texts (fields of nothing but "&", of references, a thousand full entries), and a
// listing of such a page through the local COS server with the longest time the event loop did
// not turn meanwhile (what a window would freeze for). The local server answers on the same
// event loop, so its own sending is in that figure too: the blank page of the same size shows it.

#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/local_cos_server.h"
#include "support/qt_helpers.h"
#include "sync/cos_answer_reader.h"
#include "sync/cos_error.h"
#include "sync/cos_sync_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype kPageBytes = (8 << 20) - 512;

QByteArray page(const QByteArray& contents)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><IsTruncated>false</IsTruncated>"
        + contents + "</ListBucketResult>";
}

// A thousand entries of the longest keys, padded with an owner field up to the page's cap.
QByteArray fullPage()
{
    QByteArray contents;
    const qsizetype each = kPageBytes / 1000;
    for (int i = 0; i < 1000; ++i) {
        QByteArray key = "morrowick/backups/" + QByteArray::number(i) + "/";
        key += QByteArray(CosAnswerReader::kMaxKeyBytes - key.size(), 'k');
        QByteArray entry = "<Contents><Key>" + key
            + "</Key><LastModified>2024-05-01T08:00:00.000Z</LastModified><Size>1024</Size><Owner>";
        entry += QByteArray(std::max<qsizetype>(0, each - entry.size() - 30), 'o') + "</Owner></Contents>";
        contents += entry;
    }
    return page(contents);
}

double millisecondsOf(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    try {
        work();
    } catch (const CosError&) {
        // A refusal is an answer too: its time is what counts here.
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("MORROWICK_HOME", root.path().toUtf8());

    const QByteArray ampersandKey
        = page("<Contents><Key>" + QByteArray(kPageBytes, '&') + "</Key><Size>1</Size></Contents>");
    const QByteArray referenceKeys = page(
        "<Contents><Key>" + QByteArray("&amp;").repeated(kPageBytes / 5) + "</Key><Size>1</Size></Contents>");
    const QByteArray full = fullPage();
    const QByteArray ampersandMessage
        = "<Error><Message>" + QByteArray(kPageBytes, '&') + "</Message></Error>";
    const QByteArray plainBody(kPageBytes, '&');
    // The same bytes with nothing to read in them: what the transfer alone costs.
    const QByteArray blankPage = page(QByteArray(kPageBytes, ' '));

    const struct {
        const char* name;
        const QByteArray* bytes;
        bool listing;
    } readings[] = {
        { "listing page, one key of \"&\"", &ampersandKey, true },
        { "listing page, one key of \"&amp;\"", &referenceKeys, true },
        { "listing page, 1,000 full entries", &full, true },
        { "error body, a message of \"&\"", &ampersandMessage, false },
        { "error body, plain \"&\"", &plainBody, false },
        { "listing page, blank", &blankPage, true },
    };
    for (const auto& r : readings) {
        const double ms = millisecondsOf([&] {
            if (r.listing)
                CosAnswerReader::readListingPage(*r.bytes, CosSyncService::listPageSize);
            else
                CosAnswerReader::shortMessage(*r.bytes);
        });
        std::printf("read %s (%.1f MB): %.1f ms\n", r.name, double(r.bytes->size()) / 1048576.0, ms);
    }

    LocalCosServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cos answer bench: the local COS server did not start\n");
        return 1;
    }
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    auto secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
    server.configureApp(prefs, secrets);
    auto service = std::make_shared<CosSyncService>(prefs, secrets, PlatformComplianceConfig {});
    for (const auto& r : { readings[0], readings[2], readings[5] }) {
        LocalCosResponse answer;
        answer.body = *r.bytes;
        server.enqueue(answer);
        QElapsedTimer sinceTurn;
        double longestGapMs = 0;
        QTimer turns;
        turns.setInterval(1);
        QObject::connect(&turns, &QTimer::timeout, [&sinceTurn, &longestGapMs] {
            longestGapMs = std::max(longestGapMs, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        sinceTurn.start();
        turns.start();
        const double ms = millisecondsOf([&] { await(service->listObjects()); });
        turns.stop();
        std::printf(
            "list %s through the local server: %.0f ms, longest stall %.1f ms\n", r.name, ms, longestGapMs);
    }
    return 0;
}
