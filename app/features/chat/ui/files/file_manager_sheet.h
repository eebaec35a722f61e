#pragma once

#include "core/files/conversation_file_store.h"
#include "data/models/conversation.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class ConversationFilesPage;
class QStackedLayout;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
class Card;
class IconButton;
class Label;
class SheetHeader;
} // namespace ui

// "文件管理": the archive of copies of sent attachments, one card per conversation folder with
// its file count and size. A card opens that conversation's files (ConversationFilesPage) in
// place, where the user selects copies and deletes them. The first load on a device also
// copies the attachments of every stored message into the archive, once.
class FileManagerSheet : public QWidget {
    Q_OBJECT
public:
    // The preference that marks the one-time copy of older attachments as done.
    static inline const QString backfilledKey = ConversationFileStore::backfilledKey();

    explicit FileManagerSheet(di::ProviderContainer* container, QWidget* parent = nullptr);
    ~FileManagerSheet() override;

    // The page in a tall sheet over `context`.
    static ui::BottomSheet* open(QWidget* context, di::ProviderContainer* container);

    // 1023 B, 1.0 KB, 1024.0 KB, 1.0 MB.
    static QString fmtSize(qint64 bytes);

    // Reads the conversations and the archive again (the refresh button); the first load runs
    // the one-time copy before the scan.
    QCoro::Task<void> load();
    // The one-time copy of every stored message's attachments into the archive. Ends quietly
    // on any error, leaving the preference unset so that the next load tries again.
    static QCoro::Task<void> archiveHistorical(di::ProviderContainer* container);

    bool isLoading() const { return loading_; }
    bool isArchiving() const { return archiving_; }
    const ArchiveListing& filesByFolder() const { return files_; }
    // The conversation's title for a folder name, or "已删除的会话".
    QString titleOf(const QString& folder) const;

    // What tapping a folder's card does: the conversation's page over this one.
    ConversationFilesPage* openFolder(const QString& folder);
    ConversationFilesPage* filesPage() const;

    ui::SheetHeader* header() const { return header_; }
    ui::IconButton* refreshButton() const { return refresh_; }
    QList<ui::Card*> folderCards() const { return cards_; }
    // The line under the spinner while loading, the empty text, or empty.
    QString statusText() const;

Q_SIGNALS:
    // A load has ended and its result is shown.
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showState();
    void rebuildCards();
    void closeFilesPage();

    QPointer<di::ProviderContainer> container_;
    QHash<QString, Conversation> conversationsByFolder_;
    ArchiveListing files_;
    bool loading_ = true;
    bool archiving_ = false;
    int loadGeneration_ = 0;

    QStackedLayout* pages_;
    QWidget* managerPage_;
    ui::SheetHeader* header_;
    ui::IconButton* refresh_;
    QStackedLayout* states_;
    QWidget* loadingState_;
    ui::Label* loadingText_;
    QWidget* emptyState_;
    ui::Label* emptyText_;
    QWidget* listState_;
    QVBoxLayout* cardColumn_;
    QList<ui::Card*> cards_;
    QPointer<ConversationFilesPage> page_;
};
