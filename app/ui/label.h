#pragma once

#include "ui/color_role.h"
#include "ui/text_style.h"

#include <QLabel>

namespace ui {

// Text in one of the type styles and a colour role: ui::Label("标题", TextStyle::titleMedium).
// Plain text and word wrap by default (CJK lines break anywhere, nothing is clipped); the
// colour follows the active palette.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, TextStyle style = TextStyle::body,
        ColorRole role = ColorRole::textPrimary, QWidget* parent = nullptr);

    void setTextStyle(TextStyle style);
    void setRole(ColorRole role);
    // A fixed colour instead of a role.
    void setFixedColor(const QColor& color);
    // One line cut with an ellipsis at the end instead of wrapping.
    void setElided(bool elided);
    // Wraps to at most `lines` lines, the last cut with an ellipsis (0: no limit).
    void setMaxLines(int lines);
    int heightForWidth(int width) const override;
    // The lines as they are painted at the present width (with setMaxLines).
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    void paintLines();

    ColorRole role_;
    QColor fixed_;
    bool elided_ = false;
    int maxLines_ = 0;
};

} // namespace ui
