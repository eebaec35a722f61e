#pragma once

#include "settings/theme_mode.h"
#include "shell/shell_hooks.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace di {
class ProviderContainer;
}
class AgreementGate;
class ExternalFileLaunchHandler;
class StartupProgressLayer;
class SyncPolicyDialogHost;

// The root view: runs start-up behind a progress layer, keeps the theme in step with the
// settings and the platform, shows the routed page and lays the overlays above it, from
// bottom to top: page, agreement gate, sync-policy host, launch-file handler; toasts above all.
class MorrowickApp : public QWidget {
    Q_OBJECT
public:
    // `launchArguments` are the program's arguments without its path; a file among them is
    // offered for import once the window shows.
    MorrowickApp(di::ProviderContainer* container, QStringList launchArguments, QWidget* parent = nullptr);

    di::ProviderContainer* container() const { return container_; }
    const QStringList& launchArguments() const { return launchArguments_; }

    // True while the start-up sequence runs and the progress layer stands in for the page.
    bool isStarting() const { return starting_; }
    // The routed page, once start-up is over.
    QWidget* page() const { return page_; }
    ThemeMode themeMode() const { return themeMode_; }

    // Whether the platform's own colours are dark (the window colour's lightness).
    static bool platformIsDark();

Q_SIGNALS:
    // Emitted after the view has painted for the first time (its window may still be hidden).
    void firstFrameReady();
    // Start-up is over (finished, failed or past its time limit) and the page is shown.
    void startupFinished();
    // The theme was rebuilt and applied.
    void themeApplied();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> awaitStartup();
    QCoro::Task<void> readThemeMode();
    QCoro::Task<void> readAccent();
    QCoro::Task<void> readUiFont();
    void applyTheme();
    void showPage();
    void layoutLayers();
    void notePaint();

    di::ProviderContainer* container_;
    QStringList launchArguments_;
    ShellHooks shellHooks_;
    bool framed_ = false;
    bool presented_ = false;
    bool starting_ = true;
    ThemeMode themeMode_ = ThemeMode::system;
    std::optional<QColor> accent_;
    std::optional<QString> uiFontFamily_;

    QWidget* base_;
    QPointer<StartupProgressLayer> progress_;
    QPointer<QWidget> page_;
    AgreementGate* agreementGate_;
    SyncPolicyDialogHost* syncPolicyHost_;
    ExternalFileLaunchHandler* launchHandler_;
};
