/*
 * Builds the announcement sheet's content in two layers: a scroll area over the whole widget and a
 * button bar laid on top of its lower edge. The constructor reads the edition's configuration once
 * and fills the column from that copy, so the donation card and the highlights agree. Neither
 * layer sits in a layout: placeBar() sets their geometry, first at the end of the constructor and
 * then after each resize. The bar's height also sizes listEnd_, the empty last row of the column,
 * so a change to the bar carries over to the list.
 */
#include "features/compliance/ui/announcement_body.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/announcement_highlights.h"
#include "platform/app_assets.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#ifndef MORROWICK_VERSION_TEXT
// Stands in when the build defines no version; the version line then reads "Morrowick 0.0.0 · 岚舟".
#define MORROWICK_VERSION_TEXT "0.0.0"
#endif

namespace {

constexpr int kQrWidth = 240;

// The appreciation code with rounded corners, drawn at 240 px wide.
class RoundedImage : public QWidget {
public:
    explicit RoundedImage(const QPixmap& pixmap, QWidget* parent = nullptr)
        : QWidget(parent)
        , pixmap_(pixmap)
    {
        setObjectName(QStringLiteral("DonationImage"));
        // Multiplying before dividing keeps the integer ratio: a 600 x 900 picture gives 240 * 900
        // / 600 = 360, whereas 240 / 600 would already be 0. A null pixmap has no ratio and gets a
        // 240 px square.
        const int height
            = pixmap.isNull() ? kQrWidth : kQrWidth * pixmap.height() / std::max(1, pixmap.width());
        setFixedSize(kQrWidth, height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        // Set before either branch draws, so the picture and the plain fill shown for a null
        // pixmap both get the 12 px corners.
        painter.setClipPath(clip);
        if (pixmap_.isNull())
            painter.fillRect(rect(), ui::color(ui::ColorRole::primarySoft));
        else
            painter.drawPixmap(rect(), pixmap_);
    }

private:
    QPixmap pixmap_;
};

// The number of a highlight in a small filled square.
class NumberBadge : public QWidget {
public:
    explicit NumberBadge(int number, QWidget* parent = nullptr)
        : QWidget(parent)
        , number_(number)
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color(ui::ColorRole::primary));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        QFont font = ui::textFont(this->font(), ui::TextStyle::caption);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        // The square was drawn with no pen, and text is drawn with the pen, so without this line
        // the number would not appear.
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The bar under "知道了": the sheet's surface, so the list scrolls behind it and not through it.
class SurfaceBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
        // Drawn after the surface fill, which would otherwise cover this 1 px line along the top
        // edge.
        painter.fillRect(QRect(0, 0, width(), 1), ui::color(ui::ColorRole::outline));
    }
};

// A picture that cannot be loaded comes back as a null pixmap, which RoundedImage accepts.
QPixmap donationPixmap()
{
    return QPixmap(assetResourcePath(QStringLiteral("assets/donate/wechat_reward.png")));
}

} // namespace

QString AnnouncementBody::versionLine()
{
    // "1.1.1+7" has its plus at index 5 and is cut to "1.1.1"; a version without a plus stays
    // whole.
    QString version = QStringLiteral(MORROWICK_VERSION_TEXT);
    // The build number after "+" means nothing to a reader.
    if (const qsizetype plus = version.indexOf(QLatin1Char('+')); plus >= 0)
        version.truncate(plus);
    return QStringLiteral("Morrowick ") + version + QStringLiteral(" · 岚舟");
}

// scroll_ and bar_ are direct children placed by hand, while listEnd_ and done_ start without a
// parent and get one when they are added to their layouts below.
AnnouncementBody::AnnouncementBody(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , scroll_(new ui::ScrollArea(this))
    , done_(new ui::Button(QStringLiteral("知道了"), ui::Button::Kind::filled))
    , bar_(new SurfaceBar(this))
    , listEnd_(new QWidget)
{
    setObjectName(QStringLiteral("AnnouncementBody"));
    const PlatformComplianceConfig config = container->read(platformComplianceProvider);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The bottom margin is 0 because listEnd_ supplies the space at the end.
    column->setContentsMargins(24, 4, 24, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new ui::IconView(ui::Icon::announcement, ui::ColorRole::primary, 24));
    auto* title = new ui::Label(QStringLiteral("公告"), ui::TextStyle::titleLarge);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addWidget(new ui::Label(versionLine(), ui::TextStyle::caption, ui::ColorRole::textSecondary));
    column->addSpacing(8);

    if (config.showAuthorSupport) {
        donation_ = new ui::Card;
        donation_->setObjectName(QStringLiteral("DonationCard"));
        donation_->setPadding(20);
        donation_->column()->addWidget(donationCardContent());
        donation_->setMaximumWidth(480);
        column->addWidget(donation_, 0, Qt::AlignHCenter);
        column->addSpacing(8);
    }

    auto* highlightsTitle = new ui::Label(QStringLiteral("本版本亮点"), ui::TextStyle::titleMedium);
    column->addWidget(highlightsTitle);
    const QStringList highlights = announcementHighlightsFor(config);
    for (int i = 0; i < highlights.size(); ++i) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("HighlightRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(12);
        // Top alignment keeps the badge beside the first line when a highlight runs over several.
        // Numbers start at 1, the index at 0.
        line->addWidget(new NumberBadge(i + 1), 0, Qt::AlignTop);
        auto* text = new ui::Label(highlights.at(i), ui::TextStyle::body);
        text->setObjectName(QStringLiteral("HighlightText"));
        line->addWidget(text, 1);
        column->addWidget(row);
        highlights_ << row;
    }
    // Room for the button bar, so the last highlight can be scrolled clear of it.
    column->addWidget(listEnd_);
    scroll_->setWidget(content);

    // This layout gives bar_ its size hint, the button's height plus 12 above and 16 below. It
    // must be filled before placeBar() reads that hint.
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(24, 12, 24, 16);
    done_->setIcon(ui::Icon::check);
    done_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    barRow->addWidget(done_);
    bar_->setObjectName(QStringLiteral("AnnouncementBar"));
    bar_->setAutoFillBackground(false);
    // The sheet is looked up at the click, not at construction, when the body may not be in one
    // yet. If none is found, the click does nothing.
    connect(done_, &QAbstractButton::clicked, this, [this] {
        if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
            sheet->close(ui::ModalLayer::Accepted);
    });
    placeBar();
}

// Returns a box without a parent; the caller has to put it into a layout, as the constructor does
// with the card's column.
QWidget* AnnouncementBody::donationCardContent()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new ui::IconView(ui::Icon::heart, ui::ColorRole::danger, 28), 0, Qt::AlignHCenter);
    auto* title = new ui::Label(QStringLiteral("支持一下作者"), ui::TextStyle::titleMedium);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* pitch = new ui::Label(QStringLiteral("熬夜写代码的人，最懂一杯热咖啡的分量～"
                                               "如果这款软件帮到了你，欢迎扫码请岚舟喝杯咖啡；"
                                               "你的支持是我继续维护和更新的动力！"),
        ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    pitch->setObjectName(QStringLiteral("DonationText"));
    pitch->setAlignment(Qt::AlignHCenter);
    column->addWidget(pitch);
    column->addWidget(new RoundedImage(donationPixmap()), 0, Qt::AlignHCenter);
    auto* caption = new ui::Label(
        QStringLiteral("岚舟 的赞赏码 · 微信扫一扫"), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    return box;
}

void AnnouncementBody::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBar();
}

// With a bar hint of 68 in a body 600 high, the bar starts at y = 532 and listEnd_ becomes 76
// high. Scrolled to the end, the last highlight then stops 16 px above the bar: the extra 8 here
// plus the column's spacing of 8. The scroll area keeps the full height, so raise() is what holds
// the bar in front of it.
void AnnouncementBody::placeBar()
{
    const int barHeight = bar_->sizeHint().height();
    scroll_->setGeometry(rect());
    bar_->setGeometry(0, height() - barHeight, width(), barHeight);
    bar_->raise();
    listEnd_->setFixedHeight(barHeight + 8);
}
