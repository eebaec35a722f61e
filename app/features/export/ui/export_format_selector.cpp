/*
 * Builds one clickable card per export format and keeps exactly one format chosen. A click goes
 * through setChosen, which stores the format and restyles the cards, and then out as formatChosen.
 * The cards hold no choice of their own: restyle derives their look from chosen_ and the card map.
 */
#include "features/export/ui/export_format_selector.h"

#include "ui/card.h"
#include "ui/label.h"
#include "ui/radio_mark.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ExportFormatSelector::ExportFormatSelector(ExportFormat chosen, QWidget* parent)
    : QWidget(parent)
    , chosen_(chosen)
{
    setObjectName(QStringLiteral("ExportFormatSelector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (ExportFormat format : ExportFormatX::all()) {
        auto* card = new ui::Card();
        card->setObjectName(QStringLiteral("ExportFormatCard_") + ExportFormatX::extension(format));
        card->setClickable(true);
        card->setAccessibleName(label(format));
        card->column()->setContentsMargins(16, 12, 16, 12);
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        auto* mark = new ui::RadioMark();
        mark->setObjectName(QStringLiteral("ExportFormatMark"));
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(2);
        auto* title = new ui::Label(label(format), ui::TextStyle::body);
        title->setObjectName(QStringLiteral("ExportFormatLabel"));
        text->addWidget(title);
        text->addWidget(
            new ui::Label(description(format), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
        row->addLayout(text, 1);
        card->column()->addLayout(row);
        connect(card, &ui::Card::clicked, this, [this, format] {
            // The choice is stored before the signal goes out, so a slot that asks chosen()
            // already gets the new format.
            setChosen(format);
            Q_EMIT formatChosen(format);
        });
        cards_.insert(format, card);
        column->addWidget(card);
    }
    // The loop builds the cards without a mark; this shows the initial choice.
    restyle();
}

// Emits nothing: formatChosen comes from card clicks alone, so code can set the format without
// setting off its own slot.
void ExportFormatSelector::setChosen(ExportFormat format)
{
    chosen_ = format;
    restyle();
}

// Goes over every card, so the former choice need not be remembered: moving from json to markdown
// resets the first card and marks the second in the same pass.
void ExportFormatSelector::restyle()
{
    for (auto it = cards_.cbegin(); it != cards_.cend(); ++it) {
        const bool chosen = it.key() == chosen_;
        it.value()->setSelected(chosen);
        it.value()->findChild<ui::RadioMark*>()->setChecked(chosen);
        // Looked up by name because the card holds a second label, the description, whose style
        // must stay as it is.
        it.value()
            ->findChild<ui::Label*>(QStringLiteral("ExportFormatLabel"))
            ->setTextStyle(chosen ? ui::TextStyle::titleSmall : ui::TextStyle::body);
    }
}

QString ExportFormatSelector::label(ExportFormat format)
{
    switch (format) {
    case ExportFormat::json:
        return QStringLiteral("JSON（可再次导入）");
    case ExportFormat::teamJson:
        return QStringLiteral("群聊 JSON（.teamJson）");
    case ExportFormat::markdown:
        return QStringLiteral("Markdown（.md）");
    case ExportFormat::text:
        return QStringLiteral("纯文本（.txt）");
    case ExportFormat::html:
        return QStringLiteral("网页（.html）");
    }
    // Reached only by a value outside the cases; without a default, the compiler can warn about a
    // format that has no text.
    return {};
}

QString ExportFormatSelector::description(ExportFormat format)
{
    switch (format) {
    case ExportFormat::json:
        return QStringLiteral("结构化数据，保留消息 ID 与时间，可被本应用或 DeepSeek 工具读写");
    case ExportFormat::teamJson:
        return QStringLiteral("AI 群聊专用存档，保留每个成员的角色与头像昵称，导入时识别为群聊");
    case ExportFormat::markdown:
        return QStringLiteral("带标题与角色分段，适合贴进笔记、文档、博客");
    case ExportFormat::text:
        return QStringLiteral("最通用的纯文本对话记录，任何编辑器都能打开");
    case ExportFormat::html:
        return QStringLiteral("单文件网页，自带排版，可离线打开或打印为 PDF");
    }
    return {};
}
