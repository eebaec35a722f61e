#pragma once

#include "ui/chip.h"

#include <QString>

// The small chip of one memory tag: one line, cut with an ellipsis past 140 px; the tooltip
// holds the whole tag.
class MemoryTagChip : public ui::Chip {
    Q_OBJECT
public:
    explicit MemoryTagChip(const QString& tag, QWidget* parent = nullptr);

    static constexpr int maxWidth = 140;

    QString tag() const { return tag_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide(int width);

    QString tag_;
};
