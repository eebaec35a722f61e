/*
 * Gives the creation tests a real window, real stores and a known time. `SetUp` builds the parts
 * in order of need: clock, provider container with test database and default model, root widget,
 * then the stores read from the container. `TearDown` takes them down again and puts back the
 * clock and palette, which are global and would otherwise leak into later tests.
 */
#pragma once

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/test_database_container.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/modal_layer.h"

#include <QAbstractButton>
#include <QDateTime>
#include <gtest/gtest.h>

#include <memory>

// A shown window over a test database, with a clock standing on the seventh of March, and
// helpers to store conversations and to drive the open dialog.
class CreateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Noon in local time, as titles show the local date; the clock is in place before anything
        // that could ask for the time.
        Clock::setInstance(
            std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 7), QTime(12, 0)).toMSecsSinceEpoch()));
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-test"));
        // The field is read when the provider runs, not here, so a test can still change
        // `defaultModel` in its body.
        container->overrideProvider(globalModelProvider, [this](di::Ref) -> QCoro::Task<QString> {
            const QString model = defaultModel;
            co_return model;
        });
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        applyPalette(AppPalette::light());
        root->show();
        conversations = await(container->readAsync(conversationStoreProvider));
        messages = await(container->readAsync(messageStoreProvider));
    }

    void TearDown() override
    {
        // The toast goes while the window that hosts it still exists.
        AppToast::dismissCurrent();
        root.reset();
        // Objects released with `deleteLater` wait for an event loop that no longer runs here.
        // Sending these events now destroys them while the stores and the container are still
        // alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        conversations.reset();
        messages.reset();
        container.reset();
        Clock::setInstance(nullptr);
        ActiveTheme::setPalette(AppPalette::light());
    }

    void applyPalette(const AppPalette& palette)
    {
        // Sets the global palette and then restyles the window, so dialogs already open under the
        // root can be grabbed in the new colours.
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    // A conversation updated at `minute` past noon (later ones list first), with `live` live
    // messages and, when `code` is set, that memory code with memory sync `sync`.
    void addConversation(const QString& id, const QString& title, int minute, int live = 1,
        std::optional<QString> code = std::nullopt, bool sync = true, bool group = false)
    {
        Conversation::Fields f;
        f.id = id;
        f.title = title;
        // `minute` must stay within 0 to 59, or the time is invalid and the order is lost.
        f.createdAt = QDateTime(QDate(2026, 3, 1), QTime(12, minute), Qt::UTC);
        f.updatedAt = f.createdAt;
        f.isGroup = group;
        await(conversations->upsert(Conversation(f)));
        // With `live` 0 the conversation has no messages at all. Ids such as "a-m0" stay unique
        // across conversations.
        for (int i = 0; i < live; ++i) {
            ChatMessage::CreateOptions options;
            options.id = id + QStringLiteral("-m%1").arg(i);
            await(messages->insertOrMerge(ChatMessage::create(
                QStringLiteral("你好"), id, QStringLiteral("dev-test"), MessageRole::user, options)));
        }
        // Settings are written only for a conversation with a code, so tests that count settings
        // rows see just those the flow made.
        if (code) {
            ConversationSettings::Changes c;
            c.memorySync = sync;
            c.memoryCode = *code;
            const ConversationSettings settings = await(conversations->getSettings(id));
            await(conversations->saveSettings(settings.copyWith(c)));
        }
    }

    // The open dialog of the given class, once it shows.
    template <class D> D* openDialog()
    {
        D* found = nullptr;
        waitUntil([&] {
            // The cast gives null for a dialog of another class too, so the wait goes on until the
            // wanted one is on top. The result stays null if none comes, which callers must check.
            found = qobject_cast<D*>(ui::ModalLayer::top());
            return found != nullptr;
        });
        return found;
    }

    // Clicks the button of the top dialog with this text.
    static void clickButton(const QString& text)
    {
        ui::ModalLayer* top = ui::ModalLayer::top();
        // A failed assertion leaves only this helper; the test itself runs on.
        ASSERT_NE(top, nullptr);
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
            if (b->text() == text) {
                // The click may close the dialog, so the loop ends here and touches none of its
                // buttons again.
                b->click();
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }

    static QString toastText()
    {
        AppToast* toast = AppToast::current();
        // No toast gives an empty string, so tests can compare without a null check.
        return toast ? toast->message() : QString();
    }

    std::optional<Conversation> stored(const QString& id) { return await(conversations->get(id)); }

    // Declared before the container, so the database and the log outlive it when members are
    // destroyed in reverse order.
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<QWidget> root;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    QString defaultModel = QStringLiteral("deepseek-chat");
};
