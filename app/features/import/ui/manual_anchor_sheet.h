#pragma once

#include "import/manual_anchors.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace ui {
class Label;
class TextArea;
} // namespace ui

// The page on which the user marks one passage the AI said and one the user said in a chat log
// whose speakers the import cannot tell apart by itself. It shows the start of the log, lets
// the user copy a selection into either field (or type or paste), and returns the two passages
// with the heads found in front of them.
class ManualAnchorSheet : public QWidget {
    Q_OBJECT
public:
    // The log is shown and searched up to this many characters.
    static constexpr int kPreviewChars = 10000;

    explicit ManualAnchorSheet(const QString& rawText, QWidget* parent = nullptr);

    const QString& previewText() const { return text_; }
    QPlainTextEdit* preview() const { return preview_; }
    ui::TextArea* aiField() const { return aiField_; }
    ui::TextArea* humanField() const { return humanField_; }
    // The selection in the preview, trimmed; empty when nothing is selected.
    QString selectedText() const;

    void fillAi();
    void fillHuman();
    void copyPreview();
    void finish();

Q_SIGNALS:
    void anchorsReady(const ManualAnchors& anchors);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillInto(ui::TextArea* field);
    void hint(const QString& message);

    QString text_;
    QVBoxLayout* column_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    ui::TextArea* aiField_;
    ui::TextArea* humanField_;
};

// Opens the page over `context` as a full-screen dialog; none when it is closed without a result.
QCoro::Task<std::optional<ManualAnchors>> showManualAnchorSheet(QWidget* context, QString rawText);
