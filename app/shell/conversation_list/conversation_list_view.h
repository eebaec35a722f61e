#pragma once

#include <QListView>
#include <QPoint>

class ConversationListModel;

// The scrolling list of conversation rows (one delegate, no widget per row, so thousands of
// conversations scroll smoothly). It turns pointer and key input into row gestures:
//   click on a row -> rowClicked; on its menu button -> menuRequested; on the range strip
//   under a row -> stripClicked; right click, a held press or the menu key -> longPressed.
// Enter opens the current row, Shift+F10 opens its menu.
class ConversationListView : public QListView {
    Q_OBJECT
public:
    explicit ConversationListView(ConversationListModel* model, QWidget* parent = nullptr);

    ConversationListModel* listModel() const { return model_; }
    // Where a row's menu button and range strip lie, in viewport coordinates.
    QRect menuButtonRect(int row) const;
    QRect stripRect(int row) const;

    int pressedRow() const { return pressedRow_; }
    int menuHoveredRow() const { return menuHovered_; }
    int stripHoveredRow() const { return stripHovered_; }

Q_SIGNALS:
    void rowClicked(int row);
    void menuRequested(int row, QPoint globalPos);
    void stripClicked(int row);
    void longPressed(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    enum class Part { none, row, menu, strip };
    struct Hit {
        int row = -1;
        Part part = Part::none;
    };
    Hit hitAt(QPoint viewportPos) const;
    bool multiSelect() const;
    void setHover(int menuRow, int stripRow);
    void setPressed(int row);

    ConversationListModel* model_;
    Hit press_;
    int pressedRow_ = -1;
    int menuHovered_ = -1;
    int stripHovered_ = -1;
    bool longPressFired_ = false;
};
