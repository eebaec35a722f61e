/*
 * Turns message texts into one-line previews and marks as HTML where two of them differ, keeping
 * nothing between calls.
 */
#include "features/chat/ui/conflict/conflict_preview.h"

#include "ui/color_role.h"

#include <QColor>

#include <algorithm>

QString ConflictPreview::of(const QString& content)
{
    QString text = content;
    text.remove(QStringLiteral("<thinking>"));
    text.remove(QStringLiteral("</thinking>"));
    // Pairs go first, so that a Windows line end becomes one space and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text = text.trimmed();
    // Tested after the clean-up, so a message of nothing but tags and blanks counts as empty too.
    if (text.isEmpty())
        return QStringLiteral("（空内容）");
    if (text.size() > 140)
        return text.left(140) + QStringLiteral("…");
    return text;
}

std::pair<int, int> ConflictPreview::commonEdges(const QString& a, const QString& b)
{
    const int shorter = int(std::min(a.size(), b.size()));
    int prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix])
        ++prefix;
    // Keeps the suffix from reusing characters of the prefix: "aa" against "aaa" gives prefix 2,
    // room 0 and suffix 0. Without the limit the suffix would be 2 and the middle length negative.
    const int room = std::min(int(a.size()) - prefix, int(b.size()) - prefix);
    int suffix = 0;
    while (suffix < room && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    return { prefix, suffix };
}

QString ConflictPreview::highlighted(const QString& text, const QString& other, const QColor& highlight)
{
    const auto [prefix, suffix] = commonEdges(text, other);
    const QString grey = ui::color(ui::ColorRole::textSecondary).name();
    const QString fill = ui::blend(ui::color(ui::ColorRole::surface), highlight, 0.16).name();
    QString html;
    const QString head = text.left(prefix);
    // One run covers everything between the shared edges, equal stretches included. It is empty
    // when the other text merely adds something: "ac" against "abc".
    const QString middle = text.mid(prefix, text.size() - prefix - suffix);
    const QString tail = text.right(suffix);
    // One arg call fills all places in a single pass; chained calls would also replace a "%1"
    // inside the message.
    if (!head.isEmpty())
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(grey, head.toHtmlEscaped());
    if (!middle.isEmpty())
        html += QStringLiteral("<span style=\"color:%1; background-color:%2; font-weight:600\">%3</span>")
                    .arg(highlight.name(), fill, middle.toHtmlEscaped());
    if (!tail.isEmpty())
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(grey, tail.toHtmlEscaped());
    return html;
}

QString ConflictPreview::shortDeviceId(const QString& deviceId)
{
    return deviceId.size() <= 8 ? deviceId : deviceId.left(8);
}
