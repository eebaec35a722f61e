/*
 * Shows how full a conversation's context is as a text figure, a message count and a bar, and adds
 * a warning once the share is high. The static helpers do the arithmetic, and setFigures feeds
 * their results to the widgets.
 */
#include "features/conversation_settings/ui/compression_usage_card.h"

#include "ui/label.h"
#include "ui/linear_progress.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

CompressionUsageCard::CompressionUsageCard(QWidget* parent)
    : ui::Card(parent)
    , figure_(new ui::Label({}, ui::TextStyle::titleLarge))
    , count_(new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary))
    , bar_(new ui::LinearProgress())
    , warning_(new ui::Label(
          QStringLiteral("已接近上限，建议压缩。"), ui::TextStyle::bodySmall, ui::ColorRole::danger))
{
    setObjectName(QStringLiteral("CompressionUsageCard"));
    setTone(Tone::soft);
    setPadding(16);
    column()->addWidget(new ui::Label(
        QStringLiteral("当前上下文占用"), ui::TextStyle::caption, ui::ColorRole::textSecondary));
    figure_->setObjectName(QStringLiteral("CompressionUsageFigure"));
    column()->addWidget(figure_);
    column()->addWidget(count_);
    column()->addWidget(bar_);
    column()->addWidget(warning_);
    // Starts from an empty reading, so the warning is hidden before real figures arrive.
    setFigures(0, 64000, 0);
}

double CompressionUsageCard::usageOf(qint64 tokens, qint64 limit)
{
    if (limit < 1)
        return 0.0;
    return std::clamp(double(tokens) / double(limit), 0.0, 1.0);
}

QString CompressionUsageCard::figureText(qint64 tokens, qint64 limit)
{
    // The token counts are printed as given and just the percentage is clamped: 96000 of 64000
    // gives "96000 / 64000 tokens（100%）".
    return QStringLiteral("%1 / %2 tokens（%3%）")
        .arg(tokens)
        .arg(limit)
        .arg(std::llround(100.0 * usageOf(tokens, limit)));
}

void CompressionUsageCard::setFigures(qint64 tokens, qint64 limit, int visibleMessages)
{
    // The unrounded share decides the warning: 51000 of 64000 is about 0.797 and prints as 80%
    // without it, 51200 is 0.8 and shows it.
    const double usage = usageOf(tokens, limit);
    figure_->setText(figureText(tokens, limit));
    count_->setText(QString::number(visibleMessages) + QStringLiteral(" 条可见消息"));
    bar_->setValue(usage);
    // Fixed at 80 %, whatever the prompt threshold says.
    const bool near = usage >= 0.8;
    bar_->setWarning(near);
    warning_->setVisible(near);
}
