#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class IconButton;
class ListRow;
class Spinner;
} // namespace ui
class BalanceWatch;

// The DeepSeek balance as a row of the narrow layout's drawer: a wallet-like icon, the amount
// or the state as title, a one-line note below, and refresh (and top-up, where offered) at the
// end. The row itself does nothing on a click.
class BalanceTile : public QWidget {
    Q_OBJECT
public:
    explicit BalanceTile(di::ProviderContainer* container, QWidget* parent = nullptr);

    BalanceWatch* watch() const { return watch_; }
    ui::ListRow* row() const { return row_; }
    ui::IconButton* refreshButton() const { return refresh_; }
    ui::IconButton* topUpButton() const { return topUp_; }
    ui::Spinner* spinner() const { return spinner_; }

private:
    void update_();

    BalanceWatch* watch_;
    ui::ListRow* row_;
    ui::IconButton* refresh_;
    ui::IconButton* topUp_ = nullptr;
    ui::Spinner* spinner_;
};
