#pragma once

#include "peer_rtc/pipeline_teardown.h"
#include "support/peer_server_process.h"
#include "support/test_certificates.h"
#include "support/test_home.h"
#include "sync/engine/engine_device.h"
#include "sync/sync_queue_scheduler.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

// Two engines in this process ("dev-a" sorts first and decides) on the npm signalling server
// over TLS, with real WebRTC channels.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::trust(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.start({ .expireTimeoutMs = 1000 }));
        const QDir home(TestHomeListener::home());
        tmp = home.filePath(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toUtf8());
        makeDevices();
    }

    void TearDown() override
    {
        dropDevices();
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // Two paired devices with data roots of their own.
    void makeDevices()
    {
        const QDir home(TestHomeListener::home());
        ++generation;
        a = std::make_unique<EngineDevice>(
            QStringLiteral("dev-a"), home.filePath(QStringLiteral("a%1").arg(generation)));
        b = std::make_unique<EngineDevice>(
            QStringLiteral("dev-b"), home.filePath(QStringLiteral("b%1").arg(generation)));
        const QByteArray secret(32, '\x5a');
        a->pairWith(*b, secret);
        b->pairWith(*a, secret);
    }

    virtual void dropDevices()
    {
        for (EngineDevice* device : { a.get(), b.get() })
            if (device && device->engine)
                await(device->engine->dispose());
        a.reset();
        b.reset();
        pumpEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_rtc::PipelineTeardown::waitForAll(std::chrono::seconds(20)));
    }

    // A fresh pair of devices, for one more row of a table.
    void restart()
    {
        dropDevices();
        makeDevices();
    }

    // A third device C, paired with B only; A, B and C each wrote a message in conversation x,
    // and all three hold all three (synced before).
    std::unique_ptr<EngineDevice> thirdDeviceSharingX()
    {
        auto c = std::make_unique<EngineDevice>(
            QStringLiteral("dev-c"), QDir(TestHomeListener::home()).filePath(QStringLiteral("c")));
        for (EngineDevice* holder : { a.get(), b.get(), c.get() })
            for (EngineDevice* writer : { a.get(), b.get(), c.get() })
                holder->addMessage(QStringLiteral("x"), QStringLiteral("x-") + writer->id(),
                    QStringLiteral("doomed"), writer->id());
        const QByteArray secret(32, '\x33');
        c->pairWith(*b, secret);
        b->secrets.insert(c->id(), secret);
        return c;
    }

    // B syncs with C alone; C registers first, B (whose id sorts first) dials.
    ::testing::AssertionResult syncMiddleWithThird(EngineDevice& c)
    {
        b->paired->devices = { PairedDevice { c.id(), c.id(), QDateTime::currentDateTimeUtc() } };
        b->reports.clear();
        c.build(server.port());
        await(c.engine->syncNow());
        if (!waitUntil([&] { return c.engine->transport().hasPeer(); }, std::chrono::seconds(15)))
            return ::testing::AssertionFailure() << "C never registered";
        await(b->engine->syncNow());
        if (!(b->waitSettled(c.id()) && c.waitSettled(b->id())))
            return ::testing::AssertionFailure() << b->describe().toStdString() << c.describe().toStdString();
        return ::testing::AssertionSuccess();
    }

    void buildBoth()
    {
        a->build(server.port());
        b->build(server.port());
    }

    // B registers first (it waits for A to dial), then A dials; both run to a settled report.
    bool syncBoth()
    {
        await(b->engine->syncNow());
        if (!waitUntil([&] { return b->engine->transport().hasPeer(); }, std::chrono::seconds(15)))
            return false;
        await(a->engine->syncNow());
        const bool settled = a->waitSettled(b->id()) && b->waitSettled(a->id());
        if (!settled)
            ADD_FAILURE() << "a heard:\n"
                          << a->describe().toStdString() << "b heard:\n"
                          << b->describe().toStdString();
        return settled;
    }

    PeerServerProcess server;
    int generation = 0;
    QString tmp;
    QByteArray savedTmp;
    std::unique_ptr<EngineDevice> a;
    std::unique_ptr<EngineDevice> b;
};
