/*
 * Gives the import tests their common ground: it builds the surroundings, queues files and model
 * answers, opens the sheet and reads back what it shows. The provider overrides read the fixture's
 * members when they are evaluated, so a test steers them by changing a member, and invalidates the
 * provider if its value may already be cached. Answers are queued first and consumed later: the
 * dialog's when a file is picked, the server's when the client asks.
 */
#pragma once

#include "ai/ai_service_config.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/import/ui/import_sheet.h"
#include "import/import_backup.h"
#include "providers/ai_providers.h"
#include "providers/store_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <stdexcept>

// The import screens over a test database, with the file dialog scripted and the layout
// analysis answered by a local model server at the other end of a real client.
class ImportFixture : public KitTest {
protected:
    static inline const QString kCompletions = QStringLiteral("/chat/completions");

    void SetUp() override
    {
        KitTest::SetUp();
        Clock::setInstance(std::make_shared<ManualClock>(
            QDateTime::fromString(QStringLiteral("2026-12-01T02:00:00Z"), Qt::ISODate).toMSecsSinceEpoch()));
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        // Started before the container exists, because the client's environment takes its address
        // from the running server.
        ASSERT_TRUE(server.start());
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-a"));
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            AiTimeouts timeouts;
            timeouts.connect = std::chrono::seconds(5);
            return AiClientEnvironment { server.baseUrl(), timeouts };
        });
        // Evaluated on demand and then kept by the container, so a test that changes compliance
        // afterwards must invalidate this provider and the AI provider built on it.
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        container->overrideProvider(importBackupStepProvider, [this](di::Ref) -> ImportBackupStep {
            return [this](di::ProviderContainer*) -> QCoro::Task<void> {
                // Counted before the possible failure, so a failed backup counts as an attempt.
                // The step is a coroutine, so the exception reaches the importer when it awaits
                // the task.
                ++backups;
                if (failBackup)
                    throw std::runtime_error("disk full");
                co_return;
            };
        });
        // Comes after the overrides, so whatever the key's invalidation rebuilds already sees the
        // local server.
        setApiKey(QStringLiteral("sk-import"));
    }

    void TearDown() override
    {
        // The open sheet holds a raw pointer to the container, so the widgets' teardown comes
        // first.
        KitTest::TearDown();
        container.reset();
        FileDialogs::setInstance(nullptr);
        Clock::setInstance(nullptr);
    }

    // Saving alone is not enough: the container may still hold the former key state and a client
    // built with it, so both are dropped. An empty key puts the app in the state without a
    // configured service.
    void setApiKey(const QString& key)
    {
        await(saveApiService(container.get(), AiServiceConfig { QString(), key, QString() }));
        container->invalidate(apiKeyConfiguredProvider);
        container->invalidate(aiProviderProvider);
    }

    // The model's next answer to a layout question.
    void modelAnswers(const QString& content)
    {
        server.enqueue(kCompletions, LocalAiResponse::json(LocalAiServer::completion(content)));
    }
    void modelFails(LocalAiResponse response) { server.enqueue(kCompletions, std::move(response)); }
    QList<LocalAiRequest> modelRequests() const { return server.requestsTo(kCompletions); }
    // What the client asked the model in its one user message.
    static QString promptOf(const LocalAiRequest& request)
    {
        const Json body = request.json();
        // at() throws when a member is missing, so a request of another shape fails the test
        // instead of giving an empty prompt.
        return QString::fromStdString(body.at("messages").at(0).at("content").get<std::string>());
    }

    // Replaces a file of the same name. The file is closed, and its bytes flushed, when the local
    // object goes out of scope on return. The parent folder must exist.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    ImportSheet* openSheet()
    {
        sheet = ImportSheet::open(page, container.get());
        auto* content = qobject_cast<ImportSheet*>(sheet->content());
        EXPECT_TRUE(content);
        return content;
    }

    // Returns once the file has been read and a text log analysed, so the model's answer has to be
    // queued before this call.
    void pick(ImportSheet* content, const QString& path)
    {
        dialogs->openAnswers.push_back({ path });
        await(content->pickFile());
    }

    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    void grab(const QString& name)
    {
        // Lets pending layout and paint events run, so the picture shows the current state.
        QCoreApplication::processEvents();
        grabToPng(root.get(), name);
    }

    // The sheet's column scrolled to its end, for a grab of what lies below the fold.
    static void scrollToEnd(ImportSheet* content)
    {
        for (QScrollArea* area : content->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }

    // Empty when the sheet shows no role summary.
    static QString roleSummary(ImportSheet* content)
    {
        auto* label = content->findChild<ui::Label*>(QStringLiteral("ImportRoleSummary"));
        return label ? label->text() : QString();
    }

    LocalAiServer server;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    QPointer<ui::BottomSheet> sheet;
    PlatformComplianceConfig compliance;
    int backups = 0;
    // Read each time the backup step runs, so it can be set at any point before the commit without
    // an invalidation.
    bool failBackup = false;
};
