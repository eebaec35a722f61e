#pragma once

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/local_identity.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "shell/shell_hooks.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "ui/kit_fixture.h"
#include "ui/modal_layer.h"

#include <QDir>

#include <QCoreApplication>

#include <chrono>
#include <memory>

// A root view with a container over a real database in the test's data root.
class ShellTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
    }

    void TearDown() override
    {
        while (ui::ModalLayer* top = ui::ModalLayer::top())
            top->finish(ui::ModalLayer::Rejected);
        flushDeletes();
        KitTest::TearDown();
        container.reset();
        db.reset();
    }

    std::shared_ptr<ConversationStore> store()
    {
        return await(container->readAsync(conversationStoreProvider));
    }
    std::shared_ptr<MessageStore> messages() { return await(container->readAsync(messageStoreProvider)); }

    // A conversation updated `minutesAgo` before the fixed test time.
    Conversation seed(const QString& id, const QString& title, qint64 updatedMs, bool pinned = false)
    {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(updatedMs, Qt::UTC);
        const Conversation c(Conversation::Fields {
            .id = id, .title = title, .createdAt = at, .updatedAt = at, .pinned = pinned });
        await(store()->upsert(c));
        return c;
    }

    void addMessage(const QString& conversationId, const QString& text)
    {
        await(messages()->insertOrMerge(
            ChatMessage::create(text, conversationId, QStringLiteral("dev-test"), MessageRole::user)));
    }

    QList<Conversation> stored() { return await(store()->watchAllStreamSource()); }

    // The window at `width` by 800 px, with the shell, when there is one, filling its page.
    void resizeWindow(int width, QWidget* shell)
    {
        root->resize(width, 800);
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        if (shell)
            shell->setGeometry(page->rect());
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            pumpEvents(std::chrono::milliseconds(10));
        }
    }

    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    // What the next shell built reaches other screens through; empty hooks give the stand-ins.
    ShellHooks hooks;
};
