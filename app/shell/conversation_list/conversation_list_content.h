#pragma once

#include "shell/conversation_list/conversation_item.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class ConversationBatchBar;
class ConversationListModel;
class ConversationListView;
class QScrollBar;
class QStackedLayout;

namespace ui {
class BusyGroup;
class Label;
} // namespace ui

// The conversation list of the shell's middle pane: one row per conversation with its pin
// mark and time, the row menu (置顶 / 备注 / 导出对话 / 删除), and multi-select with range strips
// and the batch bar. The list owns only its selection; every action goes back to the shell
// through the callbacks.
class ConversationListContent : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const ConversationItem&)> onSelect;
        // A row menu entry: "pin", "rename", "export" or "delete".
        std::function<void(const ConversationItem&, const QString& key)> onAction;
        // The confirmed batch delete; the selection is cleared once it has finished.
        std::function<QCoro::Task<void>(QStringList ids)> onBatchDelete;
        // The batch export; "导出所选" shows it busy until it has finished.
        std::function<QCoro::Task<void>(QStringList ids)> onBatchExport;
        // After every change of the selection: whether it is non-empty.
        std::function<void(bool)> onMultiSelectChanged;
    };

    explicit ConversationListContent(Callbacks callbacks, QWidget* parent = nullptr);

    // The rows in display order. Ticked ids whose rows are gone leave the selection, so the
    // count and a batch delete only ever name listed conversations.
    void setItems(const QList<ConversationItem>& items);
    const QList<ConversationItem>& items() const;
    void setSelectedId(const QString& id);

    // The ticked ids, in the order they were ticked; multi-select mode while not empty.
    QStringList selection() const { return selected_; }
    bool isMultiSelect() const { return !selected_.isEmpty(); }
    // Empties the selection (leaving multi-select mode).
    void clearSelection();

    ConversationListView* view() const { return view_; }
    ConversationBatchBar* batchBar() const { return bar_; }
    ui::Label* emptyLabel() const { return empty_; }
    QScrollBar* scrollBar() const;

    // The gestures the view reports; public so that keyboard and tests reach them directly.
    void tapRow(int row);
    void toggleRow(int row);
    void selectRangeTo(int row);
    void selectAll();
    QCoro::Task<void> openRowMenu(int row, QPoint globalPos);
    QCoro::Task<void> confirmBatchDelete();
    // The ticked conversations through the batch export.
    QCoro::Task<void> exportSelected();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applySelection(QStringList next);
    void refreshLook();

    Callbacks callbacks_;
    ConversationListModel* model_;
    ConversationListView* view_;
    ui::Label* empty_;
    ConversationBatchBar* bar_;
    ui::BusyGroup* batchActions_;
    QStackedLayout* body_;
    QStringList selected_;
};
