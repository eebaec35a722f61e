#pragma once

#include "ui/card.h"

class QPlainTextEdit;

// The preview box of the export sheet: the beginning of the file in a monospaced face, in a
// bordered box of the full width that grows with its text up to 200 px and then scrolls. The
// text can be selected and copied.
class ExportPreviewCard : public ui::Card {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 600;
    static constexpr int kMaxHeight = 200;

    explicit ExportPreviewCard(QWidget* parent = nullptr);

    // Shows the first 600 UTF-16 units of `text` followed by "\n…" when it is longer, and
    // "（暂无内容）" when it is empty.
    void setText(const QString& text);
    QString shownText() const;

    // What the box shows for `text`; a character outside the basic plane is never cut in half.
    static QString previewOf(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    QPlainTextEdit* edit_;
};
