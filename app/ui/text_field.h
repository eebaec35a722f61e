#pragma once

#include "ui/app_icon.h"

#include <QWidget>

class QLineEdit;

namespace ui {

class FieldFrame;
class Label;

// A one-line text field with an optional label above and a helper or error line below:
//   auto* title = new ui::TextField("会话标题");
//   title->setText(current); connect(title, &ui::TextField::submitted, …);   // Enter
// 40 px tall, radius 10; lineEdit() gives the QLineEdit for anything else. setPassword(true)
// hides the text and adds an eye button to reveal it.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label = {}, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    void setLeadingIcon(Icon icon);
    void setPassword(bool password);
    // A line under the field in the secondary colour; an error replaces it while set.
    void setHelper(const QString& text);
    // Shows `text` in the danger colour and a danger border; an empty text clears the error.
    void setError(const QString& text);
    QString error() const { return error_; }
    // Adds a widget (an IconButton, a Spinner) at the right end inside the field.
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void textChanged(const QString& text);
    void submitted();

private:
    void updateMessage();

    Label* label_;
    FieldFrame* frame_;
    QLineEdit* edit_;
    Label* message_;
    QString helper_;
    QString error_;
};

} // namespace ui
