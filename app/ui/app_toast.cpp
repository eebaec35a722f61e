#include "ui/app_toast.h"

#include "theme/app_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

const char* const kOverlayHost = "morrowickOverlayHost";

QWidget* overlayHostOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(kOverlayHost).toBool())
            return w;
    }
    return nullptr;
}

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

AppToast::AppToast(QWidget* host, const QString& message, bool error, bool snackBar)
    : QFrame(host)
    , label_(new QLabel(message, this))
    , error_(error)
    , snackBar_(snackBar)
{
    setObjectName(QStringLiteral("AppToast"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(label_);

    restyle();
    host->installEventFilter(this);
    place();
}

void AppToast::restyle()
{
    const QColor border = error_ ? AppColors::danger() : AppColors::outline();
    const QColor text = error_ ? AppColors::danger() : AppColors::textPrimary();
    const QString sheet
        = QStringLiteral("#AppToast { background-color: %1; border: 1px solid %2; border-radius: 12px; }"
                         "#AppToast QLabel { color: %3; background: transparent; border: none; }")
              .arg(css(AppColors::surface()), css(border), css(text));
    // Installing a style sheet changes the palette too; only a new look is worth a new sheet.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void AppToast::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

QString AppToast::message() const
{
    return label_->text();
}

AppToast* AppToast::current(QWidget* host)
{
    if (!host)
        return nullptr;
    const auto toasts = host->findChildren<AppToast*>(Qt::FindDirectChildrenOnly);
    for (AppToast* toast : toasts) {
        if (!toast->property("closing").toBool())
            return toast;
    }
    return nullptr;
}

void AppToast::markOverlayHost(QWidget* host)
{
    host->setProperty(kOverlayHost, true);
}

bool AppToast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void AppToast::place()
{
    QWidget* host = parentWidget();
    const int margin = 16;
    const int width = std::max(120, std::min(520, host->width() - 2 * margin));
    const int height = std::max(44, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    const int x = (host->width() - width) / 2;
    const int y = snackBar_ ? host->height() - height - margin : margin;
    setGeometry(x, y, width, height);
    raise();
}

void showAppToast(QWidget* context, const QString& message, std::chrono::milliseconds duration, bool error)
{
    if (!context)
        return;
    QWidget* host = overlayHostOf(context);
    const bool snackBar = host == nullptr;
    if (!host)
        host = context->window();
    if (AppToast* previous = AppToast::current(host)) {
        previous->setProperty("closing", true);
        previous->hide();
        previous->deleteLater();
    }
    auto* toast = new AppToast(host, message, error, snackBar);
    toast->show();
    toast->raise();
    QPointer<AppToast> guard(toast);
    QTimer::singleShot(duration, toast, [guard] {
        if (guard) {
            guard->setProperty("closing", true);
            guard->hide();
            guard->deleteLater();
        }
    });
}
