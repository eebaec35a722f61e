#pragma once

#include "ui/labelled_field.h"

class QPlainTextEdit;

namespace ui {

// A multi-line text field that grows with its text between a minimum and a maximum number of
// lines, then scrolls: auto* prompt = new ui::TextArea("角色提示词"); prompt->setLineRange(3, 10).
// Enter inserts a line break; Ctrl+Enter emits submitted(). editor() gives the QPlainTextEdit.
class TextArea : public LabelledField {
    Q_OBJECT
public:
    explicit TextArea(const QString& label = {}, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    void setLineRange(int minLines, int maxLines);
    // Enter emits submitted() and Shift+Enter breaks the line (a chat composer); off by default.
    void setSubmitOnEnter(bool on) { submitOnEnter_ = on; }

Q_SIGNALS:
    void textChanged();
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    QPlainTextEdit* edit_;
    bool submitOnEnter_ = false;
    int minLines_ = 3;
    int maxLines_ = 8;
};

} // namespace ui
