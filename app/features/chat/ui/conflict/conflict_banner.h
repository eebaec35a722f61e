#pragma once

#include "ui/warning_strip.h"

// The amber strip above the chat while message conflicts wait for a decision; a tap anywhere
// on it asks for the resolution sheet (clicked()). With no conflict it takes no room.
class ConflictBanner : public ui::WarningStrip {
    Q_OBJECT
public:
    explicit ConflictBanner(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }

private:
    int count_ = 0;
};
