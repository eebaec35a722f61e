#pragma once

#include <QWidget>

class QTimer;

namespace ui {

// A 4 px progress bar: setValue(0.4) for a known share, setIndeterminate() while the total is
// not known yet (a sliding segment; a still segment when animations are off).
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QWidget* parent = nullptr);

    // 0..1, clamped; leaves the indeterminate state.
    void setValue(double value);
    void setIndeterminate();
    double value() const { return value_; }
    bool isIndeterminate() const { return indeterminate_; }
    // The danger colour instead of the primary one (usage near a limit).
    void setWarning(bool warning);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();

    QTimer* timer_;
    double value_ = 0;
    bool indeterminate_ = false;
    bool warning_ = false;
    int phase_ = 0;
};

} // namespace ui
