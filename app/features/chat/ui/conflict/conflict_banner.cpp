/*
 * Builds a clickable warning strip whose wording and visibility both follow one count, with
 * negative counts taken as zero.
 */
#include "features/chat/ui/conflict/conflict_banner.h"

ConflictBanner::ConflictBanner(QWidget* parent)
    : ui::WarningStrip(ui::Icon::warning, QString(), parent)
{
    setObjectName(QStringLiteral("ConflictBanner"));
    setClickable(true);
    setCount(0);
}

void ConflictBanner::setCount(int count)
{
    count_ = std::max(0, count);
    setMessage(QStringLiteral("有 %1 处内容两边不一致，点这里选择整体保留哪一边").arg(count_));
    setVisible(count_ > 0);
}
