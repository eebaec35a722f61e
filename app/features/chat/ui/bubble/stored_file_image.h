#pragma once

#include "ui/app_icon.h"

#include <QString>
#include <QWidget>

// A picture read from a local file, scaled to cover the widget (or contained in it), with a
// fallback box (soft primary fill, a centred icon) while there is no path, when the file is
// missing and when it cannot be decoded. Read once per size through the image cache.
class StoredFileImage : public QWidget {
    Q_OBJECT
public:
    explicit StoredFileImage(const QString& path, bool cover = true, QWidget* parent = nullptr);

    void setFallbackIcon(ui::Icon icon);
    void setRadius(qreal radius) { radius_ = radius; }
    // Whether the file gave a picture at the last paint (false: the fallback shows).
    bool showsImage() const;

    // Paints the picture, or the fallback, into `rect`; for widgets that draw one inside them.
    static bool paint(QPainter& painter, const QRectF& rect, const QString& path, bool cover,
        ui::Icon fallback, qreal radius, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    bool cover_;
    ui::Icon fallback_ = ui::Icon::image;
    qreal radius_ = 0;
};
