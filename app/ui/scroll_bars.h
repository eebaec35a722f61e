#pragma once

#include <QScrollArea>

class QAbstractScrollArea;

namespace ui {

// Gives a scroll area (QListView, QPlainTextEdit, QScrollArea…) the app's thin rounded scroll
// bars, restyled on every theme change.
void styleScrollBars(QAbstractScrollArea* area);

// A frameless, transparent QScrollArea with the app's scroll bars that scrolls vertically
// only and resizes its content to its width: the body of sheets and settings pages.
//   auto* scroll = new ui::ScrollArea; scroll->setWidget(content);
class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

} // namespace ui
