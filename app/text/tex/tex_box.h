#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRawFont>
#include <QSizeF>
#include <QString>

#include <optional>

#include <vector>

// One thing a laid-out formula draws. Coordinates are relative to the formula's origin: the
// left end of its baseline, y growing downwards.
struct TexItem {
    enum class Kind { glyphs, glyph, rule, path };

    Kind kind = Kind::glyphs;
    QPointF pos; // glyphs, glyph: baseline start; rule: top left; path: offset of the path
    QString text; // glyphs: the text; glyph: the character it stands for, for tests and fuzzing
    std::optional<QFont> font; // glyphs (a default QFont costs a lookup of the application font)
    const QRawFont* raw = nullptr; // glyph: the math font at its size, kept for the process
    quint32 glyph = 0; // glyph: a glyph of the math font by number (size variants, assembly parts)
    QSizeF size; // rule
    QPainterPath path;
    qreal pen = 0; // path: stroke width, 0 to fill
    QColor color; // invalid: the formula's colour
};

// A laid-out piece of a formula: its extent around the baseline and what it draws.
struct TexBox {
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
    qreal italic = 0; // a single slanted glyph's overhang, where a superscript goes
    std::vector<TexItem> items;

    qreal height() const { return ascent + descent; }

    // Places `child` with its origin at (x, shift); a positive shift moves it down.
    void add(const TexBox& child, qreal x, qreal shift)
    {
        items.reserve(items.size() + child.items.size());
        for (TexItem item : child.items) {
            item.pos += QPointF(x, shift);
            items.push_back(std::move(item));
        }
    }
    void add(TexBox&& child, qreal x, qreal shift)
    {
        items.reserve(items.size() + child.items.size());
        for (TexItem& item : child.items) {
            item.pos += QPointF(x, shift);
            items.push_back(std::move(item));
        }
    }
    void addGlyph(const QRawFont& font, quint32 index, QPointF at, QString stands)
    {
        TexItem g;
        g.kind = TexItem::Kind::glyph;
        g.raw = &font;
        g.glyph = index;
        g.pos = at;
        g.text = std::move(stands);
        items.push_back(std::move(g));
    }
    void addRule(qreal x, qreal top, qreal w, qreal h)
    {
        TexItem r;
        r.kind = TexItem::Kind::rule;
        r.pos = QPointF(x, top);
        r.size = QSizeF(w, h);
        items.push_back(std::move(r));
    }
    void addPath(QPainterPath path, qreal pen, QPointF at = {})
    {
        TexItem p;
        p.kind = TexItem::Kind::path;
        p.pos = at;
        p.path = std::move(path);
        p.pen = pen;
        items.push_back(std::move(p));
    }
};
