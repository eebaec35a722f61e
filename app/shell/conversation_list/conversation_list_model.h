#pragma once

#include "shell/conversation_list/conversation_item.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The rows of the conversation list with what each one looks like: open, checked, and whether
// the list is in multi-select mode. Pure data for the view's delegate; the list's behaviour
// lives in ConversationListContent.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        titleRole,
        timeLabelRole,
        pinnedRole,
        openRole,
        checkedRole,
        multiSelectRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<ConversationItem>& items() const { return items_; }
    void setItems(const QList<ConversationItem>& items);
    QString selectedId() const { return selectedId_; }
    void setSelectedId(const QString& id);
    // The ticked ids, in the order they were ticked.
    void setChecked(const QStringList& ids);
    int rowOf(const QString& id) const;

private:
    void refreshAll();

    QList<ConversationItem> items_;
    QString selectedId_;
    QSet<QString> checked_;
    bool multiSelect_ = false;
};
