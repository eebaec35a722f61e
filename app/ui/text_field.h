#pragma once

#include "ui/app_icon.h"
#include "ui/labelled_field.h"

class QLineEdit;

namespace ui {

// A one-line text field with an optional label above and a helper or error line below:
//   auto* title = new ui::TextField("会话标题");
//   title->setText(current); connect(title, &ui::TextField::submitted, …);   // Enter
// 40 px tall, radius 10; lineEdit() gives the QLineEdit for anything else. setPassword(true)
// hides the text and adds an eye button to reveal it.
class TextField : public LabelledField {
    Q_OBJECT
public:
    explicit TextField(const QString& label = {}, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    void setLeadingIcon(Icon icon);
    void setPassword(bool password);
    // Adds a widget (an IconButton, a Spinner) at the right end inside the field.
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void textChanged(const QString& text);
    void submitted();

private:
    void setMasked(bool masked);

    QLineEdit* edit_;
};

} // namespace ui
