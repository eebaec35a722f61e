#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class Card;
class ScrollArea;
} // namespace ui

// The content of the "公告" sheet: title, version and maker, the donation card (when the
// edition shows author support), the numbered highlights of this release, and "知道了" in a
// bar fixed at the bottom; the list keeps room below its last row so nothing hides behind it.
class AnnouncementBody : public QWidget {
    Q_OBJECT
public:
    explicit AnnouncementBody(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::ScrollArea* scrollArea() const { return scroll_; }
    // None when the edition shows no author support.
    ui::Card* donationCard() const { return donation_; }
    ui::Button* doneButton() const { return done_; }
    QWidget* bottomBar() const { return bar_; }
    // The highlight rows, top to bottom.
    QList<QWidget*> highlightRows() const { return highlights_; }

    // The version and maker line ("Morrowick 1.1.1 · 岚舟").
    static QString versionLine();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* donationCardContent();
    void placeBar();

    ui::ScrollArea* scroll_;
    ui::Card* donation_ = nullptr;
    ui::Button* done_;
    QWidget* bar_;
    QWidget* listEnd_;
    QList<QWidget*> highlights_;
};
