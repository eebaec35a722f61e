#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace ui {

// An on/off switch (40 × 24): auto* s = new ui::ToggleSwitch; connect(s, &QAbstractButton::toggled, …).
// Checkable; Space toggles it from the keyboard. For a labelled row use ui::ListRow with the
// switch as its trailing widget.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(bool on);

    qreal position_ = 0; // 0 off … 1 on
    QVariantAnimation* animation_;
};

} // namespace ui
