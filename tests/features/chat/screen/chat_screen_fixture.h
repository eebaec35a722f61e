/*
 * Runs the chat screen in a real window over a real database, with the conversation's controller
 * replaced by a fake. SetUp() opens the database, overrides the providers the screen reads and
 * builds the window; a test then stores messages, adjusts the fixture's fields and calls open().
 * From there states go in through the port's publish() and the screen's calls come back as records
 * and counters. The window, the container and the port belong to the fixture, while the screen
 * belongs to the window.
 */
#pragma once

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/store/sqlite_compaction_view_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/composer/chat_status_banners.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/list/message_list_view.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/chat/ui/screen/chat_screen_port.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Stands in for the conversation's controller: records the calls and lets the test publish states.
class FakeChatPort : public ChatScreenPort {
public:
    struct SendCall {
        QString text;
        QStringList paths;
        bool webSearch = false;
        bool thinking = false;
    };

    const ChatState& state() const override { return state_; }
    QCoro::Task<void> send(QString text, QStringList paths, bool webSearch, bool thinking) override
    {
        // Recorded before onSend runs, so a test can inspect the call while the send is still
        // pending.
        sends.push_back({ text, paths, webSearch, thinking });
        if (onSend) {
            // Held in a local of the coroutine, so the task stays alive until the await on it
            // ends. Without onSend the send finishes at once.
            auto running = onSend();
            co_await std::move(running);
        }
    }
    void stopGenerating() override { ++stops; }
    void toggleThinking() override
    {
        state_.thinkingEnabled = !state_.thinkingEnabled;
        Q_EMIT stateChanged();
    }
    void toggleSearch() override
    {
        state_.searchEnabled = !state_.searchEnabled;
        Q_EMIT stateChanged();
    }
    void clearNotice() override
    {
        // Counts each call, even when no notice was set, and signals either way.
        ++noticeClears;
        state_.notice.reset();
        Q_EMIT stateChanged();
    }
    void publish(ChatState state)
    {
        // The signal carries no state, so listeners read state() and the new one must be in place
        // first. The whole state is replaced: flags toggled earlier are lost unless the caller
        // sets them again.
        state_ = std::move(state);
        Q_EMIT stateChanged();
    }

    std::vector<SendCall> sends;
    std::function<QCoro::Task<void>()> onSend;
    int stops = 0;
    int noticeClears = 0;

private:
    ChatState state_;
};

class ChatScreenTest : public ::testing::Test {
protected:
    // message(), foldMessages() and open() share this id, which ties the stored rows to the
    // screen.
    static inline const QString kConv = QStringLiteral("conv-test");

    void SetUp() override
    {
        db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("app.db"))));
        container = std::make_unique<di::ProviderContainer>();
        container->overrideProvider(
            databaseProvider, [this](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
                std::shared_ptr<Database> same = db;
                co_return same;
            });
        container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
            co_return LocalIdentity { QStringLiteral("dev-test"), QStringLiteral("Test") };
        });
        // Hands out a raw pointer to a fixture member, so the container must go before the fixture
        // does.
        container->overrideProvider(killerFileStoreProvider,
            [this](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &deletionLog; });
        container->overrideProvider(apiKeyConfiguredProvider, [this](di::Ref) -> QCoro::Task<bool> {
            // Read when the provider runs, not when it is overridden, so a test can still change
            // the field between SetUp() and open(). The render limit below works the same way.
            const bool configured = keyConfigured;
            co_return configured;
        });
        container->overrideProvider(chatRenderLimitProvider, [this](di::Ref) -> QCoro::Task<qint64> {
            const qint64 limit = renderLimit;
            co_return limit;
        });
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        // Needs root, since it styles that widget too.
        applyPalette(AppPalette::light());
        port = std::make_shared<FakeChatPort>();
    }

    // The order matters: the screen holds a raw pointer to the container, so the window and its
    // children go first, then objects waiting in deleteLater(), and the container last. The
    // palette is shared beyond this fixture, so a dark one must not leak into the next test.
    void TearDown() override
    {
        AppToast::dismissCurrent();
        screen = nullptr;
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        container.reset();
        ActiveTheme::setPalette(AppPalette::light());
    }

    void applyPalette(const AppPalette& palette)
    {
        // Bubbles already built are not touched here; a test that switches palettes with the list
        // open also calls refreshBubbles().
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    // Opens the screen in the window and waits for the messages to show.
    void open(std::optional<QString> jump = std::nullopt)
    {
        // The root widget is the parent and deletes the screen. Call open() once per SetUp(),
        // because a widget takes only one layout.
        screen = new ChatScreen(container.get(), kConv, jump, root.get(), port);
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        root->show();
        // A failed assertion leaves only open(), not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return screen->placeholderText().isEmpty() && listReady(); }));
        pumpEvents(std::chrono::milliseconds(20));
    }

    bool listReady() const
    {
        // Every input of the list has arrived, so no later first value rebuilds it.
        return screen->windowSettled() && container->get(compactionViewProvider, kConv)->hasValue()
            && screen->renderCount() > 0;
    }

    ChatMessage message(int i, MessageRole role, const QString& content)
    {
        ChatMessage::CreateOptions options;
        // Padded to four digits, so 7 gives m0007 and ids sort as text in number order up to 9999.
        options.id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        // One minute per step from a fixed base: message 3 is 180,000 ms after message 0. Neither
        // ids nor times depend on the clock.
        options.createdAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000 + qint64(i) * 60'000, Qt::UTC);
        // The same version each time it is made, as stored data is: a tick of this device would
        // count past everything it wrote since.
        return ChatMessage::create(content, kConv, QStringLiteral("dev-test"), role, options)
            .copyWith({ .versionVector = VectorClock::parse(QStringLiteral(R"({"dev-test":1})")) });
    }

    void store(const QList<ChatMessage>& messages)
    {
        auto store = await(container->readAsync(messageStoreProvider));
        await(store->insertOrMergeAll(messages));
    }

    void storeMany(int n)
    {
        QList<ChatMessage> list;
        // Even numbers are the user's and odd ones the assistant's: storeMany(4) gives questions 0
        // and 2 and answers 1 and 3.
        for (int i = 0; i < n; ++i)
            list << message(
                i, i % 2 ? MessageRole::assistant : MessageRole::user, QStringLiteral("消息 %1").arg(i));
        store(list);
    }

    // Folds the stored messages m<first>..m<last - 1> into a summary view, as a compression
    // does; returns their ids.
    QStringList foldMessages(int first, int last)
    {
        QStringList folded;
        // Must match the id format in message(). The end is exclusive: foldMessages(0, 3) folds
        // m0000, m0001 and m0002.
        for (int i = first; i < last; ++i)
            folded << QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        auto views = await(container->readAsync(compactionViewStoreProvider));
        CompactionView::Fields fields;
        fields.viewId = QStringLiteral("v1");
        fields.conversationId = kConv;
        fields.summary = QStringLiteral("摘要");
        fields.foldedIds = folded;
        fields.createdAt = fields.updatedAt = QDateTime::currentDateTimeUtc();
        await(views->save(CompactionView(fields)));
        return folded;
    }

    std::shared_ptr<Database> db;
    // Declared before the container, so it is destroyed after it.
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::unique_ptr<QWidget> root;
    std::shared_ptr<FakeChatPort> port;
    // Not owned; null until open() and again after TearDown().
    ChatScreen* screen = nullptr;
    bool keyConfigured = true;
    qint64 renderLimit = 20;
};
