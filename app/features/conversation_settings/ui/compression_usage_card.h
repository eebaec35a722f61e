#pragma once

#include "ui/card.h"

namespace ui {
class Label;
class LinearProgress;
} // namespace ui

// "当前上下文占用" of the compression sheet: the tokens the conversation now sends against its
// context limit, the visible message count, a bar, and a warning from 80 % on.
class CompressionUsageCard : public ui::Card {
    Q_OBJECT
public:
    explicit CompressionUsageCard(QWidget* parent = nullptr);

    // tokens / limit clamped to 0..1; 0 for a limit below 1.
    static double usageOf(qint64 tokens, qint64 limit);
    // "<tokens> / <limit> tokens（<percent>%）".
    static QString figureText(qint64 tokens, qint64 limit);

    void setFigures(qint64 tokens, qint64 limit, int visibleMessages);

    ui::Label* figureLabel() const { return figure_; }
    ui::Label* countLabel() const { return count_; }
    // Shown only at 80 % or more.
    ui::Label* warningLabel() const { return warning_; }
    ui::LinearProgress* bar() const { return bar_; }

private:
    ui::Label* figure_;
    ui::Label* count_;
    ui::LinearProgress* bar_;
    ui::Label* warning_;
};
