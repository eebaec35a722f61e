/*
 * Shows the archive as a list of folder cards and swaps in a page for one folder. Two stacks nest:
 * pages_ switches between the manager and an opened folder, states_ between spinner, empty text
 * and list inside the manager. load() is the path for data: it reads the conversations, runs the
 * backfill, scans the archive, then replaces files_ and conversationsByFolder_ and rebuilds the
 * cards. showState() derives what is visible from loading_, archiving_ and files_, so it has to
 * run after a change to them. load() and archiveHistorical() are coroutines, so the widget or
 * container may be gone when they resume.
 */
#include "features/chat/ui/files/file_manager_sheet.h"

#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "base/timed_pause.h"
#include "core/files/safe_paths.h"
#include "core/shared_prefs_provider.h"
#include "data/models/chat_message.h"
#include "data/store/message_store.h"
#include "features/chat/ui/files/conversation_files_page.h"
#include "features/settings/ui/settings_page.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

FileManagerSheet::FileManagerSheet(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("FileManagerSheet"));
    // Without a focus policy the widget could not take the focus that closeFilesPage() hands back,
    // and F5 would not reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    pages_ = new QStackedLayout(this);

    managerPage_ = new QWidget;
    auto* column = new QVBoxLayout(managerPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new ui::SheetHeader(QStringLiteral("文件管理"), ui::SheetHeader::Leading::back, false);
    refresh_ = new ui::IconButton(ui::Icon::refresh, QStringLiteral("刷新"));
    header_->addAction(refresh_);
    column->addWidget(header_);
    connect(refresh_, &QAbstractButton::clicked, this, [this] { load(); });

    auto* body = new QWidget;
    states_ = new QStackedLayout(body);
    column->addWidget(body, 1);

    loadingState_ = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loadingState_);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new ui::Spinner(28), 0, Qt::AlignHCenter);
    loadingColumn->addSpacing(12);
    loadingText_ = new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    loadingText_->setAlignment(Qt::AlignCenter);
    loadingColumn->addWidget(loadingText_);
    loadingColumn->addStretch(1);
    states_->addWidget(loadingState_);

    emptyState_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setContentsMargins(32, 0, 32, 0);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new ui::IconView(ui::Icon::folder, ui::ColorRole::textSecondary, 40);
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(12);
    emptyText_
        = new ui::Label(QStringLiteral("还没有已发送的文件。\n发送带附件的消息后，这里会按会话归档管理。"),
            ui::TextStyle::body, ui::ColorRole::textSecondary);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);
    states_->addWidget(emptyState_);

    auto* scroll = new ui::ScrollArea;
    listState_ = new QWidget;
    cardColumn_ = new QVBoxLayout(listState_);
    cardColumn_->setContentsMargins(16, 8, 16, 16);
    cardColumn_->setSpacing(8);
    // The trailing stretch keeps the cards at the top. rebuildCards() inserts in front of it and
    // never removes it.
    cardColumn_->addStretch(1);
    scroll->setWidget(listState_);
    // This is the third page, index 2. The scroll area has no member, so showState() selects it by
    // that number; a page added before it would shift the index.
    states_->addWidget(scroll);

    pages_->addWidget(managerPage_);
    // loading_ starts out true, so this shows the spinner and disables the refresh button before
    // the first load has begun.
    showState();
    // Started once the page is in place, so that a caller can watch it from the start.
    QTimer::singleShot(0, this, [this] { load(); });
}

FileManagerSheet::~FileManagerSheet() = default;

ui::BottomSheet* FileManagerSheet::open(QWidget* context, di::ProviderContainer* container)
{
    return openSettingsPage(context, new FileManagerSheet(container));
}

QString FileManagerSheet::fmtSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1024.0 / 1024.0, 0, 'f', 1);
}

ConversationFilesPage* FileManagerSheet::filesPage() const
{
    return page_;
}

// The map is filled when a load completes. Before that, or when the conversations could not be
// read, every folder gets the fallback title.
QString FileManagerSheet::titleOf(const QString& folder) const
{
    const auto found = conversationsByFolder_.constFind(folder);
    return found == conversationsByFolder_.cend() ? QStringLiteral("已删除的会话") : found->title();
}

QString FileManagerSheet::statusText() const
{
    // While loading, this is empty until archiving_ is set, because showState() puts text in the
    // label only from then on.
    if (loading_)
        return loadingText_->text();
    return files_.empty() ? emptyText_->text() : QString();
}

QCoro::Task<void> FileManagerSheet::load()
{
    // The coroutine can outlive the widget. Both pointers are therefore copied into its frame
    // here, as container_ cannot be read through a destroyed object after a wait.
    QPointer<FileManagerSheet> self(this);
    QPointer<di::ProviderContainer> container = container_;
    // Loads can overlap, for example when a folder page closes while one is running. If this one
    // takes number 1 and a later one takes 2, the first finds 2 at the check after the scan and
    // drops its result.
    const int generation = ++loadGeneration_;
    loading_ = true;
    archiving_ = false;
    showState();

    QList<Conversation> conversations;
    if (container) {
        try {
            auto reading = firstValue(container->read(conversationsProvider));
            conversations = co_await std::move(reading);
        } catch (...) {
            // Unknown conversations then show as deleted ones; the archive still lists.
            conversations.clear();
        }
    }
    // Folders carry the id in its folder-safe form, so the lookup goes by that form.
    QHash<QString, Conversation> byFolder;
    // The map is built in a local and moved into the member at the end, so titles shown meanwhile
    // still come from the previous load.
    for (const Conversation& c : conversations)
        byFolder.insert(SafePaths::folderNameForId(c.id()), c);

    if (!self)
        co_return;
    // Set on every load, whether or not the backfill still has work, and kept until the scan is
    // done; the line under the spinner covers both steps.
    self->archiving_ = true;
    self->showState();

    // The container may be null by now; archiveHistorical() then returns at once and the scan
    // still runs.
    auto archiving = archiveHistorical(container);
    co_await std::move(archiving);
    // One turn of the event loop before the disk walk, so the spinner and its line show even
    // when everything before was at hand.
    auto yielding = pauseFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
    auto scanning = ConversationFileStore::scanAll();
    ArchiveListing listing = co_await std::move(scanning);

    // Covers both a closed sheet and a newer load. An overtaken load changes nothing more and does
    // not emit loaded(); the newest one does that.
    if (!self || self->loadGeneration_ != generation)
        co_return;
    // Titles and listing are replaced together, with no wait in between, and before
    // rebuildCards(), which looks up each title through titleOf().
    self->conversationsByFolder_ = std::move(byFolder);
    self->files_ = std::move(listing);
    self->loading_ = false;
    self->archiving_ = false;
    self->rebuildCards();
    self->showState();
    Q_EMIT self->loaded();
}

QCoro::Task<void> FileManagerSheet::archiveHistorical(di::ProviderContainer* container)
{
    // The raw pointer is valid only until the first wait, so a guarded copy is taken before it and
    // tested again before the next use.
    QPointer<di::ProviderContainer> guard(container);
    if (!guard)
        co_return;
    try {
        auto opening = guard->readAsync(sharedPrefsProvider);
        std::shared_ptr<SharedPreferences> prefs = co_await std::move(opening);
        // A preference that was never written counts as not done.
        if (prefs->getBool(backfilledKey).value_or(false))
            co_return;
        if (!guard)
            co_return;
        auto storeOpening = guard->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(storeOpening);
        auto reading = messages->readAllAcrossConversations();
        const QList<ChatMessage> all = co_await std::move(reading);
        for (const ChatMessage& message : all) {
            for (const MessageAttachment& attachment : message.attachments()) {
                // An attachment without a local path has no file to copy from and is passed over.
                const QString local = attachment.localPath().value_or(QString());
                if (local.isEmpty())
                    continue;
                auto copying
                    = ConversationFileStore::archive(message.conversationId(), attachment.fileName(), local);
                // Copies run one after another: the next begins when this one has finished.
                co_await std::move(copying);
            }
        }
        // Reached only when the loop has run to its end. An exception in any step above jumps past
        // it, so the pass is not marked as done halfway.
        auto marking = prefs->setBool(backfilledKey, true);
        co_await std::move(marking);
    } catch (const std::exception& e) {
        // The next load runs the whole pass again; copies made by then are skipped.
        qWarning("Archiving older attachments stopped: %s", e.what());
    } catch (...) {
        qWarning("Archiving older attachments stopped");
    }
}

// Returns null when the last finished load has no such folder. The page gets its own copy of the
// file list, so a later load does not change what it shows.
ConversationFilesPage* FileManagerSheet::openFolder(const QString& folder)
{
    for (const auto& [name, files] : files_) {
        if (name != folder)
            continue;
        // At most one folder page exists at a time, so an earlier one goes first.
        closeFilesPage();
        auto* page = new ConversationFilesPage(titleOf(folder), files);
        page_ = page;
        pages_->addWidget(page);
        pages_->setCurrentWidget(page);
        page->setFocus(Qt::OtherFocusReason);
        // A closed page lives on until its deferred deletion and could still emit. The comparison
        // keeps such a late signal from closing the page that replaced it.
        connect(page, &ConversationFilesPage::closeRequested, this, [this, page] {
            if (page_ != page)
                return;
            closeFilesPage();
            // The counts may have changed while the page was open.
            load();
        });
        return page;
    }
    return nullptr;
}

void FileManagerSheet::closeFilesPage()
{
    if (!page_)
        return;
    // This can run inside a signal from the page itself, so the page is deleted later, not here.
    // page_ is cleared first so that filesPage() stops returning it. Taking it out of the stack
    // leaves it a child of this widget, hence the hide().
    ConversationFilesPage* page = page_;
    page_ = nullptr;
    pages_->removeWidget(page);
    page->hide();
    page->deleteLater();
    pages_->setCurrentWidget(managerPage_);
    setFocus(Qt::OtherFocusReason);
}

void FileManagerSheet::keyPressEvent(QKeyEvent* event)
{
    // F5 is tested by itself because the platform's refresh shortcut may be another key. During a
    // load the key is consumed without starting a second one.
    if (event->key() == Qt::Key_F5 || event->matches(QKeySequence::Refresh)) {
        if (!loading_)
            load();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FileManagerSheet::showState()
{
    refresh_->setEnabled(!loading_);
    loadingText_->setText(archiving_ ? QStringLiteral("正在整理历史文件…") : QString());
    if (loading_)
        states_->setCurrentWidget(loadingState_);
    else if (files_.empty())
        states_->setCurrentWidget(emptyState_);
    else
        states_->setCurrentIndex(2);
}

void FileManagerSheet::rebuildCards()
{
    // Deleting a card also takes it out of the layout and drops its click connection, which leaves
    // only the stretch in the column.
    for (ui::Card* card : cards_)
        delete card;
    cards_.clear();
    int at = 0;
    for (const auto& [folder, files] : files_) {
        auto* card = new ui::Card;
        card->setObjectName(QStringLiteral("FolderCard"));
        card->setPadding(12);
        card->setClickable(true);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new ui::IconView(ui::Icon::folder, ui::ColorRole::primary, 24), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ui::Label(titleOf(folder), ui::TextStyle::titleSmall);
        title->setElided(true);
        texts->addWidget(title);
        texts->addWidget(new ui::Label(QStringLiteral("%1 个文件 · ").arg(files.size())
                + fmtSize(ConversationFileStore::totalSize(files)),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
        row->addLayout(texts, 1);
        row->addWidget(
            new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::textSecondary, 18), 0, Qt::AlignVCenter);
        card->column()->addLayout(row);
        // The handler needs its own copy of the name: the loop variable refers into files_, which
        // the next load replaces while the card still exists.
        const QString name = folder;
        connect(card, &ui::Card::clicked, this, [this, name] { openFolder(name); });
        // Three folders go in at 0, 1 and 2, which moves the stretch to 3 and keeps the order of
        // the listing.
        cardColumn_->insertWidget(at++, card);
        cards_.append(card);
    }
}
