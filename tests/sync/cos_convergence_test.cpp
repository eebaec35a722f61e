// Two devices, each a process of its own, share one local COS bucket through one-tap syncs.

#include "platform/extra_ca_certificates.h"
#include "support/local_cos_server.h"
#include "support/test_certificates.h"
#include "sync/cos_device_process.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Runs two child devices through rounds of edits and syncs and checks that their text dumps end up
// equal. Commands go to each child as single lines, and the lines it answers with are compared as
// they come, so the dump has to be in a fixed order. Both rounds sync A, then B, then A again,
// since A's first run comes before B has uploaded anything of that round.
QStringList only(const QStringList& lines, const QString& kind)
{
    return lines.filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral(" ")));
}

void expectReport(CosDeviceProcess& device)
{
    // The ASSERT guards first() below against an empty answer. It leaves this helper alone, not
    // the calling test. An error is answered as "report error ...", so it fails the prefix check.
    const QStringList lines = device.run(QStringLiteral("sync"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("report 自动合并"))) << lines.first().toStdString();
}

TEST(CosConvergence, OneTapRunsOnABAndAgainALeaveBothDevicesAlike)
{
    LocalCosServer server;
    ASSERT_TRUE(server.start());
    // The devices trust the server's certificate as the app trusts a test endpoint.
    qputenv(
        ExtraCaCertificates::environmentVariable().constData(), TestCertificates::files().caCert.toUtf8());
    // The constructor copies this process's environment for the child, so the certificate variable
    // has to be set by now.
    CosDeviceProcess a(QStringLiteral("A"), server.endpoint());
    CosDeviceProcess b(QStringLiteral("B"), server.endpoint());
    ASSERT_TRUE(a.started()) << a.output().toStdString();
    ASSERT_TRUE(b.started()) << b.output().toStdString();

    for (const char* command :
        { "add c-a m-a1 甲一", "add c-a m-a2 甲二", "memory c-a 甲的记忆", "add c-x m-x1 待删会话" })
        a.run(QString::fromUtf8(command));
    for (const char* command : { "add c-b m-b1 乙一", "add c-b m-b2 乙二", "memory c-b 乙的记忆" })
        b.run(QString::fromUtf8(command));
    expectReport(a);
    expectReport(b);
    expectReport(a);
    const QStringList first = a.run(QStringLiteral("dump"));
    // Three messages from A, counting m-x1 in c-x, and two from B.
    EXPECT_EQ(only(first, QStringLiteral("message")).size(), 5);
    EXPECT_EQ(only(first, QStringLiteral("memory")).size(), 2);
    EXPECT_EQ(first, b.run(QStringLiteral("dump")));

    // Each side deletes and adds; the deletions reach the other side and stay.
    a.run(QStringLiteral("delete-message c-a m-a2"));
    a.run(QStringLiteral("add c-a m-a3 甲三"));
    // c-x was made on A, so this deletes a conversation that B knows through the sync alone.
    b.run(QStringLiteral("delete-conversation c-x"));
    b.run(QStringLiteral("add c-b m-b3 乙三"));
    expectReport(a);
    expectReport(b);
    expectReport(a);

    const QStringList onA = a.run(QStringLiteral("dump"));
    const QStringList onB = b.run(QStringLiteral("dump"));
    EXPECT_EQ(onA, onB);
    const QStringList messages = only(onA, QStringLiteral("message"));
    // A message deleted singly stays as a row marked 1, while m-x1 went with its conversation and
    // leaves no row.
    EXPECT_EQ(messages,
        (QStringList { QStringLiteral("message m-a1 c-a 甲一 0"), QStringLiteral("message m-a2 c-a 甲二 1"),
            QStringLiteral("message m-a3 c-a 甲三 0"), QStringLiteral("message m-b1 c-b 乙一 0"),
            QStringLiteral("message m-b2 c-b 乙二 0"), QStringLiteral("message m-b3 c-b 乙三 0") }));
    // Memories are dumped in order of their summary, and 乙 (U+4E59) sorts before 甲 (U+7532).
    EXPECT_EQ(only(onA, QStringLiteral("memory")),
        (QStringList { QStringLiteral("memory c-b 乙的记忆 0"), QStringLiteral("memory c-a 甲的记忆 0") }));
    EXPECT_EQ(only(onA, QStringLiteral("conversation")),
        (QStringList { QStringLiteral("conversation c-a"), QStringLiteral("conversation c-b") }));
    EXPECT_EQ(only(onA, QStringLiteral("tombstone")),
        (QStringList { QStringLiteral("tombstone c|c-x"), QStringLiteral("tombstone m|c-a|m-a2") }));
    EXPECT_TRUE(onA.contains(QStringLiteral("unresolved 0")));
    qunsetenv(ExtraCaCertificates::environmentVariable().constData());
}

} // namespace
