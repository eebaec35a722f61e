#pragma once

#include <QRect>
#include <QStyledItemDelegate>

class ConversationListView;

// Paints one conversation row: highlight, check box (multi-select), pin mark, title, time,
// the "会话操作" menu button, and the range strip under the row in multi-select mode. Also
// answers where each part lies, for the view's hit tests.
class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;
    static constexpr int stripHeight = 14;
    static constexpr int sideInset = 8;

    explicit ConversationRowDelegate(ConversationListView* view);

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Parts of a row whose item rectangle is `item`.
    static QRect cardRect(const QRect& item);
    static QRect menuButtonRect(const QRect& item);
    static QRect stripRect(const QRect& item, bool multiSelect);

private:
    ConversationListView* view_;
};
