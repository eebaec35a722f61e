#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class TextArea;
} // namespace ui

// "记忆点黑名单": keywords, separated by "|||", that never become memory points and are replaced
// before text goes to the model. One global list; the field takes the saved text over once and
// is stored only by "保存黑名单". An amber box in the warning roles of the palette.
class MemoryBlacklistCard : public QFrame {
    Q_OBJECT
public:
    explicit MemoryBlacklistCard(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::TextArea* field() const { return field_; }
    ui::Button* saveButton() const { return save_; }
    bool isLoaded() const { return loaded_; }

    QCoro::Task<void> save();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();

    di::ProviderContainer* container_;
    ui::TextArea* field_;
    ui::Button* save_;
    bool loaded_ = false;
    bool edited_ = false;
};
