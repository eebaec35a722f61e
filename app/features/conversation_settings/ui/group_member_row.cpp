/*
 * Draws one member line: a painted circle with a glyph on it, then the name, which takes the
 * remaining width. The row keeps its own copy of the record and works out the avatar's colour from
 * it once, in the constructor, so a changed member needs a new row.
 */
#include "features/conversation_settings/ui/group_member_row.h"

#include "ui/label.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// A filled circle in the member's colour with the mascot centred on it.
class MemberAvatar : public QWidget {
public:
    MemberAvatar(const QColor& color, QWidget* parent = nullptr)
        : QWidget(parent)
        , color_(color)
    {
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
        QFont glyph = font();
        // Sized in pixels, not points, so that the glyph keeps its proportion to the fixed 28 by
        // 28 circle whatever the font settings.
        glyph.setPixelSize(15);
        painter.setFont(glyph);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, GroupMemberRow::mascot());
    }

private:
    QColor color_;
};

} // namespace

GroupMemberRow::GroupMemberRow(const GroupMemberRecord& member, QWidget* parent)
    : QWidget(parent)
    , member_(member)
    , name_(new ui::Label(member.name, ui::TextStyle::body))
{
    setObjectName(QStringLiteral("GroupMemberRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(12);
    line->addWidget(new MemberAvatar(avatarColor()));
    name_->setElided(true);
    line->addWidget(name_, 1);
    // The label may cut a long name short; the accessible name carries it whole.
    setAccessibleName(member.name);
}

QColor GroupMemberRow::avatarColor() const
{
    return groupMemberColor(member_.colorIndex);
}

QString GroupMemberRow::mascot()
{
    return QStringLiteral("🐋");
}
