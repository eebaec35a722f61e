#pragma once

#include <QWidget>

class QTimer;

// What the window shows while the start-up sequence runs: the page background with a
// circular progress indicator in its centre.
class StartupProgressLayer : public QWidget {
    Q_OBJECT
public:
    explicit StartupProgressLayer(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};
