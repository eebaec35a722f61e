#pragma once

#include "ui/card.h"

namespace ui {

class IconView;
class Label;
class Spinner;

// An outcome shown in place, under the control that caused it (a connection test, a file
// being read): a soft box with an information mark, a spinner while the work runs, or, for a
// failure, the kit's error look (a danger-tinted box with the error mark), the same look as an
// error toast. The text wraps and can be selected.
//   status->setStatus("连接失败（HTTP 403）：…", ui::StatusBox::State::failed);
class StatusBox : public Card {
    Q_OBJECT
public:
    enum class State { info, working, failed };

    explicit StatusBox(QWidget* parent = nullptr);

    void setStatus(const QString& text, State state = State::info);
    QString text() const;
    State state() const { return state_; }
    Label* label() const { return label_; }

private:
    State state_ = State::info;
    IconView* mark_;
    Spinner* spinner_;
    Label* label_;
};

} // namespace ui
