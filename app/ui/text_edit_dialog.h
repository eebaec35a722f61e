#pragma once

#include "ui/dialog.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace ui {

class TextField;
class TextArea;

struct TextEditOptions {
    QString title;
    QString label; // shown above the field
    QString text; // filled in and selected
    QString placeholder;
    QString saveText = QStringLiteral("保存");
    bool multiline = false; // a growing text area (Ctrl+Enter saves) instead of one line (Enter saves)
    bool trim = true; // the answer without leading and trailing white space
    int maxLength = 0; // 0: no limit
};

// Edits one text: "取消" and a filled "保存". Gives the new text, or none when cancelled or
// dismissed (an empty text is a valid answer):
//   const auto title = co_await ui::TextEditDialog::ask(this, {.title = "重命名会话", .label = "会话标题",
//   .text = old});
class TextEditDialog : public Dialog {
    Q_OBJECT
public:
    static TextEditDialog* open(QWidget* context, TextEditOptions options);
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, TextEditOptions options);

    // The text as it would be answered (trimmed when asked to).
    QString answer() const;
    QWidget* field() const;
    Button* saveButton() const { return save_; }

protected:
    QWidget* initialFocus() const override { return field(); }

private:
    TextEditDialog(QWidget* context, const TextEditOptions& options);

    TextEditOptions options_;
    TextField* line_ = nullptr;
    TextArea* area_ = nullptr;
    Button* save_;
};

} // namespace ui
