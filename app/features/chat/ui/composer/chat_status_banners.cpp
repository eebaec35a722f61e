/*
 * Reports on a send with hand-painted strips, and paints a separate one-line hint. setState is the
 * single way in for data: it passes the texts to the two boxes, sets what is visible and collapses
 * the margins when nothing is. Swiping the notice emits noticeDismissed but does not hide the box;
 * it goes when a later setState call brings no notice, so the owner of the state has to answer the
 * signal. The accessors read the child widgets back, so there is no second copy of the state to
 * keep in step.
 */
#include "features/chat/ui/composer/chat_status_banners.h"

#include "theme/app_colors.h"
#include "ui/animations.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"
#include "ui/linear_progress.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QFont pixelFont(int px)
{
    QFont f = QApplication::font();
    f.setPixelSize(px);
    return f;
}

// A rounded box with an icon and wrapped text; the text sets its height.
class MessageBox : public QWidget {
public:
    explicit MessageBox(QWidget* parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString& text)
    {
        text_ = text;
        // Another text can wrap to another number of lines, so the layout must ask for the height
        // again; a repaint alone would draw into the old one.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    // Follows the insets of paintBox, so change both together: 38 px before the text and 6 after
    // it make the 44, 8 above and 8 below the 16. A width of 300 leaves 256 for the text, or 232
    // in NoticeBox. The text counts as at least as tall as the 18 px icon, so the box is never
    // lower than 34.
    int heightForWidth(int w) const override
    {
        const QRectF r = QFontMetricsF(pixelFont(13))
                             .boundingRect(QRectF(0, 0, w - 44 - trailing(), 10000), Qt::TextWordWrap, text_);
        return int(std::ceil(std::max<qreal>(r.height(), 18))) + 16;
    }
    QSize sizeHint() const override { return QSize(300, heightForWidth(300)); }

protected:
    // Width kept free to the right of the text. Measuring and painting both subtract it, so an
    // override moves the wrapping in both.
    virtual int trailing() const { return 0; }
    void paintBox(QPainter& p, const QColor& fill, ui::Icon icon, const QColor& iconColor,
        const QColor& textColor, qreal dx = 0)
    {
        p.setRenderHint(QPainter::Antialiasing);
        // Icon and text are placed relative to this rect, so dx carries the whole content sideways
        // while the widget stays put.
        const QRectF box = QRectF(rect()).translated(dx, 0).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 10, 10);
        ui::paintIcon(p, icon, QRectF(box.left() + 12, box.top() + 8 + 0.5, 18, 18), iconColor);
        p.setFont(pixelFont(13));
        p.setPen(textColor);
        p.drawText(QRectF(box.left() + 38, box.top() + 8, box.width() - 44 - trailing(), box.height() - 16),
            Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

    QString text_;
};

} // namespace

class ErrorBox : public MessageBox {
public:
    using MessageBox::MessageBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // fromRgba keeps the alpha byte, which the QColor constructor for a QRgb ignores: 0x33 is
        // 51 of 255, a 20 % tint over the dark background. The light colour is opaque.
        paintBox(p, QColor::fromRgba(AppColors::isDark() ? 0x33F44336 : 0xFFFFEBEE), ui::Icon::error,
            AppColors::danger(), AppColors::danger());
    }
};

// Adds the sideways drag: a press notes the start, moves set dx_, and the release judges the
// distance and returns dx_ to 0. Painting turns dx_ into a shift and a fade.
class NoticeBox : public MessageBox {
public:
    // Called on a release past the limit; may be left empty.
    std::function<void()> onDismiss;

    explicit NoticeBox(QWidget* parent)
        : MessageBox(parent)
    {
        setCursor(Qt::OpenHandCursor);
        setToolTip(QStringLiteral("左右滑动关闭"));
    }
    void reset()
    {
        dx_ = 0;
        update();
    }

protected:
    int trailing() const override { return 24; }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Fades over 60 % of the width: at 400 px, a drag of 120 gives 0.5, and from 192 on it
        // stays at 0.2. The inner max keeps a zero width from dividing by zero.
        p.setOpacity(std::clamp(1.0 - std::abs(dx_) / std::max(1.0, width() * 0.6), 0.2, 1.0));
        paintBox(
            p, AppColors::primarySoft(), ui::Icon::info, AppColors::primary(), AppColors::textPrimary(), dx_);
        ui::paintIcon(p, ui::Icon::expand, QRectF(width() - 28 + dx_, height() / 2.0 - 8, 16, 16),
            AppColors::textSecondary());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        pressX_ = e->position().x();
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!dragging_)
            return;
        // The position is relative to the widget, which does not move during the drag, so the
        // painted shift does not feed back into this difference.
        dx_ = e->position().x() - pressX_;
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
        // Far enough to either side dismisses; a short drag springs back.
        if (std::abs(dx_) > std::max(60.0, width() * 0.3)) {
            if (onDismiss)
                onDismiss();
        }
        // Runs after a dismissal too, so onDismiss must not delete the box.
        reset();
    }

private:
    qreal pressX_ = 0;
    qreal dx_ = 0;
    bool dragging_ = false;
};

ChatStatusBanners::ChatStatusBanners(QWidget* parent)
    : QWidget(parent)
    , error_(new ErrorBox(this))
    , notice_(new NoticeBox(this))
    , progress_(new ui::LinearProgress(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(6);
    column->addWidget(error_);
    column->addWidget(notice_);
    column->addWidget(progress_);
    progress_->setIndeterminate();
    progress_->setFixedHeight(2);
    notice_->onDismiss = [this] { Q_EMIT noticeDismissed(); };
    setState(std::nullopt, std::nullopt, false);
}

void ChatStatusBanners::setState(
    const std::optional<QString>& error, const std::optional<QString>& notice, bool sending)
{
    // Presence decides, not length: an error holding an empty string still shows its box.
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    // A new notice text starts as a fresh box.
    if (notice.value_or(QString()) != notice_->text())
        notice_->reset();
    notice_->setText(notice.value_or(QString()));
    notice_->setVisible(notice.has_value());
    progress_->setVisible(sending);
    const bool any = error || notice || sending;
    layout()->setContentsMargins(16, any ? 6 : 0, 16, any ? 6 : 0);
    setVisible(any);
}

QString ChatStatusBanners::errorText() const
{
    // isVisibleTo ignores whether the banners themselves are on screen, so the answer is right
    // even before the window is shown.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

QString ChatStatusBanners::noticeText() const
{
    return notice_->isVisibleTo(this) ? notice_->text() : QString();
}

bool ChatStatusBanners::showsProgress() const
{
    return progress_->isVisibleTo(this);
}

void ChatStatusBanners::dismissNotice()
{
    // Goes straight to the signal, with no distance check.
    Q_EMIT noticeDismissed();
}

ChatBudgetHint::ChatBudgetHint(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ChatBudgetHint::setSummary(const QString& summary)
{
    summary_ = summary;
    // The painted line may be cut, so the tooltip carries the full summary.
    setToolTip(summary);
    update();
}

QSize ChatBudgetHint::sizeHint() const
{
    return QSize(200, 14 + 10);
}

void ChatBudgetHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = AppColors::textSecondary();
    ui::paintIcon(p, ui::Icon::database, QRectF(14, height() / 2.0 - 6, 12, 12), fg);
    const QFont f = pixelFont(10);
    p.setFont(f);
    p.setPen(fg);
    // Starts past the icon, which spans 14 to 26, and leaves 14 px at the right; the text is cut
    // to this same width.
    const QRectF text(30, 0, width() - 44, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(f).elidedText(summary_, Qt::ElideRight, text.width()));
}
