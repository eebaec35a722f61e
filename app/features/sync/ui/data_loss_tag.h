#pragma once

#include "ui/label.h"

// The "会丢数据" mark beside the two policies that overwrite one side: a small pill in the
// danger colour.
class DataLossTag : public ui::Label {
    Q_OBJECT
public:
    explicit DataLossTag(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
