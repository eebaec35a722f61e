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
// is stored only by "保存黑名单". Its amber colours are fixed in both themes.
class MemoryBlacklistCard : public QFrame {
    Q_OBJECT
public:
    explicit MemoryBlacklistCard(di::ProviderContainer* container, QWidget* parent = nullptr);

    static const QColor background; // 0xFFFFF4E5
    static const QColor border; // 0xFFFFD9A8
    static const QColor heading; // 0xFFB26A00
    static const QColor noteColor; // 0xFF8A5A00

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
