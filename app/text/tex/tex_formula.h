#pragma once

#include "text/tex/tex_box.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QPainter;

// A laid-out formula, ready to paint. Cheap to copy (the boxes are shared).
class TexFormula {
public:
    enum class MathStyle { display, text };

    struct Style {
        qreal fontSize = 14; // logical pixels
        QColor color;
        QStringList textFamilies; // for \text{…} and Chinese inside formulas
    };

    // Lays the source out; none when it cannot be parsed (an unknown command, unbalanced braces,
    // too deep or too long).
    static std::optional<TexFormula> typeset(const QString& source, MathStyle mathStyle, const Style& style);

    qreal width() const { return box_->width; }
    qreal ascent() const { return box_->ascent; }
    qreal descent() const { return box_->descent; }
    QSizeF size() const { return QSizeF(width(), ascent() + descent()); }
    const TexBox& box() const { return *box_; }
    QColor color() const { return color_; }

    // Paints with the origin (the left end of the baseline) at `origin`.
    void paint(QPainter* painter, QPointF origin) const;
    void paint(QPainter* painter, QPointF origin, const QColor& color) const;

private:
    // The boxes of a source; none when it cannot be parsed.
    static std::shared_ptr<const TexBox> layOut(
        const QString& source, MathStyle mathStyle, const Style& style);

    std::shared_ptr<const TexBox> box_;
    QColor color_;
};
