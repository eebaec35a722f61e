#pragma once

#include "ui/app_icon.h"

#include <QList>
#include <QString>
#include <QWidget>

// The shell's left rail: the app logo with its tagline, then the destinations, each an icon
// with its label always shown. Click, or Up/Down and Enter while it has focus, to choose.
class NavigationRail : public QWidget {
    Q_OBJECT
public:
    struct Destination {
        ui::Icon icon;
        ui::Icon selectedIcon;
        QString label;
    };

    static constexpr int railWidth = 96;

    explicit NavigationRail(QWidget* parent = nullptr);

    void setDestinations(const QList<Destination>& destinations);
    const QList<Destination>& destinations() const { return destinations_; }
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    // Where destination `index` lies, for hit tests.
    QRect destinationRect(int index) const;
    QRect logoRect() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    int destinationAt(QPoint pos) const;
    int taglineBottom() const;

    QList<Destination> destinations_;
    int current_ = 0;
    int hovered_ = -1;
    int pressed_ = -1;
    int focused_ = 0;
};
