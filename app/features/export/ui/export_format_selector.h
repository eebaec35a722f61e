#pragma once

#include "export/export_format.h"

#include <QMap>
#include <QWidget>

namespace ui {
class Card;
}

// The list of format cards of the export sheet, one per format in offering order: a radio mark,
// the label (bold when chosen) and a one-line description; the chosen card has the accent
// border. A click, Enter or Space on a card chooses its format.
class ExportFormatSelector : public QWidget {
    Q_OBJECT
public:
    explicit ExportFormatSelector(ExportFormat chosen, QWidget* parent = nullptr);

    ExportFormat chosen() const { return chosen_; }
    void setChosen(ExportFormat format);
    ui::Card* cardFor(ExportFormat format) const { return cards_.value(format); }

    // "JSON（可再次导入）", "Markdown（.md）", …
    static QString label(ExportFormat format);
    static QString description(ExportFormat format);

Q_SIGNALS:
    void formatChosen(ExportFormat format);

private:
    void restyle();

    ExportFormat chosen_;
    QMap<ExportFormat, ui::Card*> cards_;
};
