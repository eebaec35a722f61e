#include "app.h"

#include "base/di/provider_container.h"
#include "features/compliance/ui/agreement_gate.h"
#include "features/import/ui/external_file_launch_handler.h"
#include "features/sync/ui/sync_policy_dialog_host.h"
#include "platform/desktop_color_scheme.h"
#include "providers/settings_providers.h"
#include "providers/ui_font_family_provider.h"
#include "shell/routes/app_router.h"
#include "shell/shell_wiring.h"
#include "shell/startup_progress_layer.h"
#include "startup/bootstrap_provider.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

MorrowickApp::MorrowickApp(di::ProviderContainer* container, QStringList launchArguments, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , launchArguments_(std::move(launchArguments))
    , shellHooks_(makeShellHooks(container))
    , base_(new QWidget(this))
    , progress_(new StartupProgressLayer(base_))
    , agreementGate_(new AgreementGate(container, this))
    , syncPolicyHost_(new SyncPolicyDialogHost(container, this))
    , launchHandler_(new ExternalFileLaunchHandler(container, launchArguments_, this))
{
    setWindowTitle(QStringLiteral("Morrowick"));
    installSettingsSections();
    setLocale(QLocale(QLocale::Chinese, QLocale::China));
    setAutoFillBackground(true);
    AppToast::markOverlayHost(this);
    // Sheets and dialogs opened from a page lie over the pages, under the root's own layers.
    ui::markOverlayHost(base_);
    qApp->installEventFilter(this);
    base_->setObjectName(QStringLiteral("BaseLayer"));
    // The launch-file handler is an empty box; it only needs to exist.
    launchHandler_->resize(0, 0);
    connect(this, &MorrowickApp::firstFrameReady, launchHandler_, &ExternalFileLaunchHandler::check);

    applyTheme();
    container_->onInvalidated(themeModeProvider, this, [this](const QString&) { readThemeMode(); });
    container_->onInvalidated(accentColorProvider, this, [this](const QString&) { readAccent(); });
    container_->onInvalidated(uiFontFamilyProvider, this, [this](const QString&) { readUiFont(); });
    connect(&appRouter(), &AppRouter::locationChanged, this, [this](const QString&) {
        if (!starting_)
            showPage();
    });

    awaitStartup();
    // The agreement is read after the first frame is on screen (it costs the card's layout and
    // the settings it is stored in); a window slow to appear still gets it within a second.
    QTimer::singleShot(1000, agreementGate_, &AgreementGate::start);
    readThemeMode();
    readAccent();
    readUiFont();
    layoutLayers();
}

bool MorrowickApp::platformIsDark()
{
    return DesktopColorScheme::prefersDark();
}

QCoro::Task<void> MorrowickApp::awaitStartup()
{
    QPointer<MorrowickApp> self(this);
    di::ProviderContainer* container = container_;
    try {
        auto startup = container->readAsync(bootstrapProvider);
        co_await std::move(startup);
    } catch (...) {
        // A failed start-up looks like a finished one: the pages appear.
    }
    if (!self)
        co_return;
    self->starting_ = false;
    self->showPage();
    Q_EMIT self->startupFinished();
}

QCoro::Task<void> MorrowickApp::readThemeMode()
{
    QPointer<MorrowickApp> self(this);
    di::ProviderContainer* container = container_;
    ThemeMode mode = ThemeMode::system;
    try {
        auto reading = container->readAsync(themeModeProvider);
        mode = co_await std::move(reading);
    } catch (...) {
        // An unreadable setting keeps the system mode; the next change of it is read again.
    }
    if (!self)
        co_return;
    self->themeMode_ = mode;
    self->applyTheme();
}

QCoro::Task<void> MorrowickApp::readAccent()
{
    QPointer<MorrowickApp> self(this);
    di::ProviderContainer* container = container_;
    std::optional<QColor> accent;
    try {
        auto reading = container->readAsync(accentColorProvider);
        accent = co_await std::move(reading);
    } catch (...) {
        // An unreadable setting keeps the default accent; the next change of it is read again.
    }
    if (!self)
        co_return;
    self->accent_ = accent;
    self->applyTheme();
}

QCoro::Task<void> MorrowickApp::readUiFont()
{
    QPointer<MorrowickApp> self(this);
    di::ProviderContainer* container = container_;
    std::optional<QString> family;
    try {
        auto reading = container->readAsync(uiFontFamilyProvider);
        family = co_await std::move(reading);
    } catch (...) {
        // An unreadable setting keeps the platform font; the next change of it is read again.
    }
    if (!self)
        co_return;
    self->uiFontFamily_ = family;
    self->applyTheme();
}

void MorrowickApp::applyTheme()
{
    const bool dark = themeMode_ == ThemeMode::dark || (themeMode_ == ThemeMode::system && platformIsDark());
    const AppPalette light = applyAccent(AppPalette::light(), accent_);
    const AppPalette darkPalette = applyAccent(AppPalette::dark(), accent_);
    // Both before the theme is built: the theme reads the font family from ActiveTheme.
    ActiveTheme::setPalette(dark ? darkPalette : light);
    ActiveTheme::setUiFontFamily(uiFontFamily_);
    AppTheme::build(ActiveTheme::palette()).applyTo(this);
    // Widgets that paint from AppColors repaint on the palette change; this catches those
    // whose Qt palette happens to be unchanged.
    update();
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
    Q_EMIT themeApplied();
}

void MorrowickApp::showPage()
{
    if (progress_)
        delete progress_;
    const QString location = appRouter().location();
    // The shell takes no child page, so moving between its locations keeps the same shell.
    if (page_ && page_->property("shellPage").toBool() && AppRouter::isShellLocation(location))
        return;
    delete page_;
    page_ = appRouter().buildPage(base_, container_, shellHooks_);
    page_->setProperty("shellPage", AppRouter::isShellLocation(location));
    page_->setGeometry(base_->rect());
    page_->show();
}

void MorrowickApp::layoutLayers()
{
    const QRect area = rect();
    base_->setGeometry(area);
    if (progress_)
        progress_->setGeometry(base_->rect());
    if (page_)
        page_->setGeometry(base_->rect());
    agreementGate_->setGeometry(area);
    syncPolicyHost_->setGeometry(area);
    base_->lower();
    agreementGate_->raise();
    syncPolicyHost_->raise();
    launchHandler_->raise();
    if (AppToast* toast = AppToast::current(this))
        toast->raise();
}

void MorrowickApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

bool MorrowickApp::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The platform's colours changed: in system mode the palette follows them.
    const auto type = event->type();
    if ((type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange)
        && themeMode_ == ThemeMode::system)
        applyTheme();
    return handled;
}

void MorrowickApp::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    notePaint();
}

bool MorrowickApp::eventFilter(QObject* watched, QEvent* event)
{
    // An opaque page covering the whole view means this widget itself may never be asked to
    // paint; the first paint of anything inside it is the first frame.
    if ((!framed_ || !presented_) && event->type() == QEvent::Paint && watched->isWidgetType()
        && isAncestorOf(static_cast<QWidget*>(watched)))
        notePaint();
    return QWidget::eventFilter(watched, event);
}

void MorrowickApp::notePaint()
{
    if (!framed_) {
        framed_ = true;
        QTimer::singleShot(0, this, &MorrowickApp::firstFrameReady);
    }
    // The view may first be painted while its window is still hidden (the host lays it out
    // before showing it); the agreement waits for a frame the user actually sees, and for
    // one more turn of the event loop, so that what the paint pass queued runs first.
    if (!presented_ && window()->isVisible()) {
        presented_ = true;
        QTimer::singleShot(0, agreementGate_,
            [gate = agreementGate_] { QTimer::singleShot(0, gate, &AgreementGate::start); });
    }
    if (framed_ && presented_)
        qApp->removeEventFilter(this);
}
