#pragma once

#include "data/models/draft_attachment.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;
template <class T> class LiveValue;

namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
class IconButton;
class Label;
} // namespace ui

// "文件列表": the files added to one conversation's composer and not sent yet, as a grid of
// tiles (a thumbnail for pictures). A tap opens a file with the system's application; a right
// click or a held press ticks tiles, and the red button removes the ticked ones from the
// pending list (the files themselves stay where they are).
class AttachmentBrowserSheet : public QWidget {
    Q_OBJECT
public:
    AttachmentBrowserSheet(
        di::ProviderContainer* container, const QString& conversationId, QWidget* parent = nullptr);
    ~AttachmentBrowserSheet() override;

    // The sheet over `context`, at 0.8 of the window (dragged between 0.25 and 0.95).
    static ui::BottomSheet* open(
        QWidget* context, di::ProviderContainer* container, const QString& conversationId);

    // Names ending in .png .jpg .jpeg .gif .webp .bmp .heic, in any case.
    static bool looksLikeImage(const QString& name);

    QString conversationId() const { return conversationId_; }
    QList<DraftAttachment> pending() const;
    const QSet<int>& selection() const { return selected_; }
    bool isMultiSelect() const { return !selected_.isEmpty(); }

    void toggle(int position);
    void clearSelection();
    // Removes the ticked positions from the pending list, with a toast of the count.
    void deleteSelected();
    QCoro::Task<void> openFile(DraftAttachment attachment);
    // What a plain tap on a tile does: open it, or tick it while ticking.
    void tapTile(int position);

    QString title() const;
    QString hintText() const;
    QString emptyText() const;
    // The tiles in list order.
    QList<QWidget*> tiles() const { return tiles_; }
    ui::IconButton* clearButton() const { return clear_; }
    ui::IconButton* deleteButton() const { return delete_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void refreshChrome();

    QPointer<di::ProviderContainer> container_;
    QString conversationId_;
    std::shared_ptr<LiveValue<QList<DraftAttachment>>> drafts_;
    QSet<int> selected_;

    ui::IconButton* clear_;
    ui::Label* title_;
    ui::IconButton* delete_;
    QStackedLayout* states_;
    ui::Label* empty_;
    ui::Label* hint_;
    QWidget* grid_;
    QList<QWidget*> tiles_;
};
