/*
 * Sets up stored data and a window for GoogleTest cases on the memory screens, both under a
 * hand-moved clock. Tests add data with remember(), place the widget under test with show(), act
 * on it, then read the outcome through live(), toast() or topDialog(). Store calls are coroutine
 * tasks that await() runs to completion, so setup reads in plain order. The clock and palette are
 * set through static calls and outlive a test, so TearDown() puts both back.
 */
#pragma once

#include "ai/ai_provider.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_memory_model.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/dialog.h"
#include "ui/modal_layer.h"
#include "ui/overlay_host.h"
#include "ui/scroll_bars.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// A 1280×720 window with the toast and overlay hosts, a provider container over the test's
// database, and the memory model of the local AI server as the app's AI client.
class MemoryScreenTest : public ::testing::Test {
protected:
    static inline const QString kConv = QStringLiteral("conv-mem");
    static inline const QString kDevice = QStringLiteral("dev-test");

    void SetUp() override
    {
        // The manual clock goes in before anything that may read the time, and the provider
        // overrides come before the first read, so the stores are built on the test database.
        Clock::setInstance(clock);
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, kDevice);
        container->overrideProvider(aiProviderProvider,
            [provider = model.provider()](
                di::Ref) -> QCoro::Task<std::shared_ptr<AiProvider>> { co_return provider; });
        conversations = await(container->readAsync(conversationStoreProvider));
        messages = await(container->readAsync(messageStoreProvider));
        memories = await(container->readAsync(memoryStoreProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("记忆测试"))));

        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        // Toasts are hosted by root and modal layers by the child that fills it, which is why
        // toast() asks with root.
        AppToast::markOverlayHost(root.get());
        auto* layer = new QWidget(root.get());
        layer->setGeometry(root->rect());
        ui::markOverlayHost(layer);
        page = new QWidget(layer);
        page->setGeometry(layer->rect());
        auto* outer = new QVBoxLayout(page);
        outer->setContentsMargins(0, 0, 0, 0);
        scroll = new ui::ScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget;
        column = new QVBoxLayout(content);
        // Side margins of 240 leave 1280 - 2 × 240 = 800 pixels for the tested widget, less any
        // scroll bar.
        column->setContentsMargins(240, 16, 240, 16);
        scroll->setWidget(content);
        outer->addWidget(scroll);
        applyPalette(AppPalette::light());
        root->show();
    }

    void TearDown() override
    {
        // Widgets go before the container, because a section under test is given a raw pointer to
        // it. Deletions queued with deleteLater() are then flushed while the manual clock is still
        // in place.
        AppToast::dismissCurrent();
        root.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Clock::setInstance(nullptr);
        ActiveTheme::setPalette(AppPalette::light());
    }

    void applyPalette(const AppPalette& palette)
    {
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    // Places `widget` at the top of the scrolled column.
    void show(QWidget* widget)
    {
        // The scrolled content becomes the widget's parent, so root deletes it. The stretch takes
        // the spare height; a second call would land below it.
        column->addWidget(widget);
        column->addStretch(1);
    }

    QString toast()
    {
        return AppToast::current(root.get()) ? AppToast::current(root.get())->message() : QString();
    }

    // Returns the local copy, not one read back, so tests can use it as the state before later
    // changes. The clock then moves on one second, keeping successive memories apart in time.
    ImportantMemory remember(const QString& summary, double importance = 0.8, bool locked = false,
        const QString& conversation = kConv, const QString& scope = QStringLiteral("personal"),
        const QString& scopeKey = {})
    {
        ImportantMemory::CreateOptions options;
        options.scope = scope;
        options.scopeKey = scopeKey;
        ImportantMemory memory
            = ImportantMemory::create(conversation, kDevice, summary, {}, importance, options);
        if (locked)
            memory = memory.copyWith({ .locked = true });
        await(memories->insertOrMerge(memory));
        clock->advanceMs(1000);
        return memory;
    }

    QList<ImportantMemory> live(const QString& conversation = kConv)
    {
        return await(memories->readAll(conversation));
    }

    // The dialog on top once it is open (and not yet closing).
    template <class T = ui::Dialog> T* topDialog()
    {
        T* found = nullptr;
        // A modal of another type fails the cast and counts as not yet there, so the wait goes on.
        waitUntil([&] {
            found = qobject_cast<T*>(ui::ModalLayer::top());
            return found && !found->isFinished();
        });
        return found;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'740'000'000'000);
    ScriptedMemoryModel model;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::unique_ptr<QWidget> root;
    // These three belong to root's widget tree and dangle once TearDown() has reset root.
    QWidget* page = nullptr;
    ui::ScrollArea* scroll = nullptr;
    QVBoxLayout* column = nullptr;
};
