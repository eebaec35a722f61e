#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/test_certificates.h"
#include "support/test_database_container.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace chat_transport_failure_test {

namespace {

const QString kConv = QStringLiteral("conv-net");
// Saved with the service for every send and afterwards searched for in the error text, so it needs
// a value that could not turn up there by chance.
const QString kKey = QStringLiteral("sk-secret-9f3a");

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. Its number has to be read before close(), since a
    // server that is not listening reports 0. A result of 0 means that no port was obtained, which
    // the test asserts against.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Takes connections and reads what comes, and never says a word.
class SilentServer : public QTcpServer {
public:
    SilentServer()
    {
        // One newConnection signal can stand for several waiting connections, hence the loop. Each
        // socket is accepted and drained, so the client connects and sends normally and then fails
        // by waiting, not by being refused.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }
};

// TLS with a certificate that nobody trusts: the handshake is where it ends.
class UntrustedTlsServer : public QSslServer {
public:
    // Returns false when the certificate files cannot be opened or the port cannot be bound. The
    // configuration is in place before listen(), so no client can meet a server that has no
    // certificate.
    bool start()
    {
        const TestCertificates::Files& files = TestCertificates::untrustedFiles();
        QFile certFile(files.serverCert);
        QFile keyFile(files.serverKey);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        // This concerns the server's view of the client, from which it wants no certificate. The
        // client's own check of the server is untouched, and that is the check which has to fail.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(configuration);
        return listen(QHostAddress::LocalHost, 0);
    }
};

// A send to a custom OpenAI-compatible service that cannot be reached, through the real
// controller and client: what the error says.
class ChatTransportFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-net"));
        // Short waits, so that the server that never answers is given up on quickly.
        timeouts.connect = std::chrono::milliseconds(2000);
        timeouts.scale = 0.002;
        // The address given here differs from the services the test saves. An error that named
        // this one instead of the saved one would not match the expected text. The overrides are
        // registered before the first read from the container, so that nothing is built on the
        // real environment.
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { QStringLiteral("http://127.0.0.1:1"), timeouts };
        });
        container->overrideProvider(
            platformComplianceProvider, [](di::Ref) { return PlatformComplianceConfig {}; });
        auto conversations = await(container->readAsync(conversationStoreProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
    }

    void TearDown() override { controller.reset(); }

    // The error of one send to the service at `baseUrl`.
    QString errorOfSendTo(const QString& baseUrl)
    {
        // The service is saved, and the save awaited, before the controller is fetched and the
        // message sent, so the request goes to baseUrl. A failed send is reported through
        // state().error; if there is none, the empty string returned here matches no row and the
        // test fails.
        await(saveApiService(
            container.get(), AiServiceConfig { baseUrl, kKey, QStringLiteral("自定义（OpenAI 兼容）") }));
        controller = container->get(chatControllerProvider, kConv);
        await(controller->send(QStringLiteral("你好"), {}, false, false));
        return controller->state().error.value_or(QString());
    }

    // Members are destroyed in reverse order: the controller first, then the container, then the
    // deletion log and database they work on. Keep that order when adding fields.
    AiTimeouts timeouts;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ChatController> controller;
};

} // namespace

TEST_F(ChatTransportFailureTest, EachFailureSaysWhatHappenedAtTheServerAsked)
{
    const quint16 refusedPort = closedPort();
    ASSERT_NE(refusedPort, 0);
    // Both servers are locals of the test, so they keep listening until the last row has run.
    // Their ports are chosen by the system and therefore have to be built into the expected texts.
    SilentServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    UntrustedTlsServer tls;
    ASSERT_TRUE(tls.start());
    const QString silentServer = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    const QString tlsServer = QStringLiteral("127.0.0.1:%1").arg(tls.serverPort());
    const QString refusedServer = QStringLiteral("127.0.0.1:%1").arg(refusedPort);

    struct Case {
        const char* what;
        QString baseUrl;
        QString error;
    };
    // The first three rows name host and port, because the fault lies at that address. The lookup
    // row names the host without its port 8080, since a lookup concerns the name alone. The
    // .invalid ending is reserved and is not meant to resolve anywhere.
    const Case cases[] = {
        { "refused", QStringLiteral("http://") + refusedServer + QStringLiteral("/v1"),
            QStringLiteral("无法连接 ") + refusedServer
                + QStringLiteral("：对方拒绝了连接（这个地址上没有正在运行的 AI 服务，或端口不对）。\n请确认"
                                 "该服务已启动，并检查「全局设置 → AI 服务」里的地址和端口。") },
        { "timed out", QStringLiteral("http://") + silentServer + QStringLiteral("/v1"),
            QStringLiteral("网络连接超时：") + silentServer
                + QStringLiteral(" 没有在限定时间内回应，请检查网络后重试。") },
        { "untrusted certificate", QStringLiteral("https://") + tlsServer + QStringLiteral("/v1"),
            QStringLiteral("无法与 ") + tlsServer
                + QStringLiteral(" 建立安全连接：证书不受信任或 TLS 握手失败。\n请检查 API "
                                 "地址是否写对；公司、学校的网络或代理可能拦截了 HTTPS 连接。") },
        { "name not found", QStringLiteral("http://morrowick-service.invalid:8080/v1"),
            QStringLiteral("网络无法连接：无法解析 morrowick-service.invalid（域名解析失败）。\n请检查：① "
                           "是否已联网 ② API 地址里的域名是否写对 ③ 切换到 Wi-Fi 或流量重试 ④ "
                           "部分网络需关闭 VPN/代理。") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = errorOfSendTo(c.baseUrl);
        EXPECT_EQ(error, c.error);
        // Never the path, the key, or a host that was not asked.
        EXPECT_FALSE(error.contains(QStringLiteral("/v1")));
        EXPECT_FALSE(error.contains(QStringLiteral("chat/completions")));
        EXPECT_FALSE(error.contains(kKey));
        EXPECT_FALSE(error.contains(QStringLiteral("deepseek")));
    }
}

} // namespace chat_transport_failure_test
