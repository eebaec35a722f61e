#pragma once

#include <QScrollArea>

class QAbstractScrollArea;

namespace ui {

class ScrollEdgeFade;

// Gives a scroll area (QListView, QPlainTextEdit, QScrollArea…) the app's thin rounded scroll
// bars, restyled on every theme change.
void styleScrollBars(QAbstractScrollArea* area);

// A frameless, transparent QScrollArea with the app's scroll bars that scrolls vertically
// only and resizes its content to its width: the body of sheets and settings pages. Rows at an
// edge with more beyond it fade out (ScrollEdgeFade), so the edge never cuts a line sharply.
//   auto* scroll = new ui::ScrollArea; scroll->setWidget(content);
class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget* parent = nullptr);

    const ScrollEdgeFade* edgeFade() const { return fade_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void dropNeedlessScrollBar();

    ScrollEdgeFade* fade_;
    bool droppingBar_ = false;
};

} // namespace ui
