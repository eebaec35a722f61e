#pragma once

#include "data/models/important_memory.h"
#include "ui/card.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace di {
class ProviderContainer;
}
namespace ui {
class CheckBox;
class Dialog;
class IconButton;
class IconView;
class Label;
} // namespace ui

// The card of one memory point in the memories section: its summary, the figures that decide
// how long it lasts, its tags, and lock, edit and delete. A right click or a held press toggles
// it in the section's selection; while a selection exists a plain click does too.
class MemoryTile : public ui::Card {
    Q_OBJECT
public:
    MemoryTile(di::ProviderContainer* container, ImportantMemory memory, bool selected, bool selectionMode,
        std::function<void()> onToggle, QWidget* parent = nullptr);

    const ImportantMemory& memory() const { return memory_; }

    // "刚刚" (under an hour, or in the future), "今天 HH:mm" (under a day), "昨天", "N 天前"
    // (under a week), else the local date "yyyy-MM-dd". Spans count back from `now`.
    static QString timeLabelOf(const QDateTime& time, const QDateTime& now);
    static QString timeLabelOf(const QDateTime& time);
    // The tier line of the edit dialog for a weight.
    static QString tierText(double weight);
    // Split at every ASCII comma, pieces trimmed, empty ones dropped.
    static QStringList parseTags(const QString& text);

    // The texts of the figure chips and the tags, in order.
    QStringList chipTexts() const;
    ui::Label* summaryLabel() const { return summary_; }
    ui::IconButton* lockButton() const { return lock_; }
    ui::IconButton* editButton() const { return edit_; }
    ui::IconButton* deleteButton() const { return delete_; }
    // The lock mark after the summary; none when unlocked.
    ui::IconView* lockMark() const { return lockMark_; }
    // The selection box; none outside selection mode.
    ui::CheckBox* selectionBox() const { return check_; }
    // The edit dialog while it is open.
    ui::Dialog* editDialog() const { return dialog_; }

    QCoro::Task<void> toggleLock();
    QCoro::Task<void> remove();
    QCoro::Task<void> edit();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Stores the memory's edit by this device and refreshes its conversation's list.
    static QCoro::Task<void> store(
        QPointer<di::ProviderContainer> container, ImportantMemory memory, ImportantMemory::Edit changes);

    di::ProviderContainer* container_;
    ImportantMemory memory_;
    bool selectionMode_;
    std::function<void()> onToggle_;
    ui::CheckBox* check_ = nullptr;
    ui::Label* summary_ = nullptr;
    ui::IconView* lockMark_ = nullptr;
    ui::IconButton* lock_ = nullptr;
    ui::IconButton* edit_ = nullptr;
    ui::IconButton* delete_ = nullptr;
    QList<QWidget*> chips_;
    QPointer<ui::Dialog> dialog_;
};
