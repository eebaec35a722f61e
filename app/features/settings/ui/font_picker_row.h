#pragma once

#include "core/files/font_record.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

namespace ui {

class Button;
class IconButton;
class ListRow;
class Spinner;

// One font choice: a row with the font's name (or "系统字体（默认）"), an "上传" button that
// imports a .ttf/.otf file into the app's fonts folder, and a reset button while a font is set.
//   auto* row = new ui::FontPickerRow("AI 回复字体（全局）", current,
//       [](std::optional<FontRecord> font) { /* store it */ });
// The row reports the imported record (with a toast naming it), or none after a reset; it
// stores nothing itself. A failed import shows why in an error toast and reports nothing.
class FontPickerRow : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(std::optional<FontRecord>)>;

    FontPickerRow(const QString& label, std::optional<FontRecord> current, Changed onChanged,
        QWidget* parent = nullptr);

    // The font the row shows (the owner passes the stored value again after each change).
    void setCurrent(std::optional<FontRecord> current);
    const std::optional<FontRecord>& current() const { return current_; }

    // Opens the file dialog and imports the chosen file; what "上传" runs.
    QCoro::Task<void> importFont();

    bool isBusy() const { return busy_; }
    ListRow* row() const { return row_; }
    Button* uploadButton() const { return upload_; }
    IconButton* resetButton() const { return reset_; }

Q_SIGNALS:
    // An import has ended: picked, cancelled or failed.
    void importFinished();

private:
    void refresh();

    std::optional<FontRecord> current_;
    Changed onChanged_;
    bool busy_ = false;
    ListRow* row_;
    Spinner* spinner_;
    IconButton* reset_;
    Button* upload_;
};

} // namespace ui
