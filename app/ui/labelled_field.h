#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

class FieldFrame;
class Label;

// What TextField and TextArea share: an optional label above the framed editor and a helper
// or error line below it. Subclasses put their editor into frame().
class LabelledField : public QWidget {
public:
    // A line under the field in the secondary colour; an error replaces it while set.
    void setHelper(const QString& text);
    // Shows `text` in the danger colour and a danger border; an empty text clears the error.
    void setError(const QString& text);
    QString error() const { return error_; }
    // Label and focused border in one colour (two fields side by side told apart by colour).
    void setAccent(const QColor& accent);

protected:
    LabelledField(const QString& label, QWidget* parent);

    FieldFrame* frame() const { return frame_; }

private:
    void updateMessage();

    Label* label_;
    FieldFrame* frame_;
    Label* message_;
    QString helper_;
    QString error_;
};

} // namespace ui
