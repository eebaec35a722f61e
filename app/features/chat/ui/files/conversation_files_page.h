#pragma once

#include "core/files/archived_file.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace ui {
class Button;
class Card;
class IconButton;
class Label;
} // namespace ui

// The archived copies of one conversation, newest first. A right click (a long press on touch)
// ticks a file; while some are ticked, a tap ticks or unticks, the strip between two files
// ticks the run up to it, and the bar at the foot selects all, cancels or deletes the ticked
// copies. Files are not opened from here. The list is fixed for the life of the page.
class ConversationFilesPage : public QWidget {
    Q_OBJECT
public:
    ConversationFilesPage(const QString& title, QList<ArchivedFile> files, QWidget* parent = nullptr);

    const QList<ArchivedFile>& files() const { return files_; }
    const QSet<QString>& selection() const { return selected_; }
    bool isMultiSelect() const { return !selected_.isEmpty(); }

    void toggle(int position);
    // Ticks every file from the first ticked one (from the top) to divider `index` (the strip
    // between file index and index + 1); nothing is unticked.
    void rangeSelectTo(int index);
    void selectAll();
    void clear();
    // Asks, then deletes the ticked copies and closes the page with a toast of the count.
    QCoro::Task<void> deleteSelected();

    QString title() const;
    QString hintText() const;
    ui::IconButton* leadingButton() const { return leading_; }
    QList<ui::Card*> fileCards() const { return cards_; }
    // The strip between file i and i + 1; hidden while nothing is ticked.
    QList<QWidget*> dividers() const { return dividers_; }
    QWidget* footBar() const { return foot_; }
    ui::Button* selectAllButton() const { return selectAll_; }
    ui::Button* cancelButton() const { return cancel_; }
    ui::Button* deleteButton() const { return delete_; }

Q_SIGNALS:
    // The page wants to go: its back button, Escape, or a finished deletion.
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    QString title_;
    QList<ArchivedFile> files_;
    QSet<QString> selected_;

    ui::IconButton* leading_;
    ui::Label* titleLabel_;
    ui::Label* hint_;
    QList<ui::Card*> cards_;
    QList<QWidget*> dividers_;
    QWidget* foot_;
    ui::Button* selectAll_;
    ui::Button* cancel_;
    ui::Button* delete_;
};
