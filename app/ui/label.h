#pragma once

#include "ui/color_role.h"
#include "ui/text_style.h"

#include <QLabel>

namespace ui {

// Text in one of the type styles and a colour role: ui::Label("标题", TextStyle::titleMedium).
// Plain text and word wrap by default; the colour follows the active palette. Running text
// breaks between any two CJK characters, as Chinese is set; a short phrase without sentence
// punctuation (a row title, a field label) breaks only at spaces and brackets and asks its
// layout for the width of its widest group, so "（全局）" never splits into "（全" and "局）".
// A cut text (elided, or clamped by setMaxLines) shows the whole text as its tooltip.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, TextStyle style = TextStyle::body,
        ColorRole role = ColorRole::textPrimary, QWidget* parent = nullptr);

    void setTextStyle(TextStyle style);
    void setRole(ColorRole role);
    // A fixed colour instead of a role.
    void setFixedColor(const QColor& color);
    // One line cut with an ellipsis instead of wrapping: at the end, or in the middle for ids
    // whose start and end both tell them apart (Qt::ElideMiddle).
    void setElided(bool elided, Qt::TextElideMode mode = Qt::ElideRight);
    // Wraps to at most `lines` lines, the last cut with an ellipsis (0: no limit).
    void setMaxLines(int lines);
    int heightForWidth(int width) const override;
    // The lines as they are painted at the present width.
    QStringList shownLines() const;
    // Whether the shown lines leave part of the text out (an ellipsis, or a line too wide).
    bool isCut() const;
    // Whether the present width is too small for a group of a phrase, which then breaks inside
    // a word ("分钟一" above "次").
    bool breaksAWord() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    void paintLines();
    // Wrapped text that the label lays out and paints itself (not selectable text).
    bool wrapsItself() const;

    ColorRole role_;
    QColor fixed_;
    bool elided_ = false;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int maxLines_ = 0;
};

} // namespace ui
