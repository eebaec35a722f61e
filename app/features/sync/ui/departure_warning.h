#pragma once

#include "ui/card.h"

namespace ui {
class Label;
}

// The amber box of a confirmation that says what the action takes away from this device and
// the devices it syncs with (DepartureNotice::warning): a warning mark and the text, wrapping.
class DepartureWarning : public ui::Card {
    Q_OBJECT
public:
    explicit DepartureWarning(const QString& text, QWidget* parent = nullptr);

    ui::Label* label() const { return label_; }

private:
    ui::Label* label_;
};
