#pragma once

#include "features/sync/ui/cos_remote_listing.h"
#include "sync/cos_object.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CosRemoteFilesView;
class CosSyncCoordinator;
class CosSetupTutorial;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class BusyGroup;
class Button;
class Label;
class LinearProgress;
class SelectField;
class StatusBox;
class TextField;
class ToggleSwitch;
} // namespace ui

// The cloud-sync screen: where the user enters the COS keys, bucket and region, tests them,
// limits the cloud history, sets the automatic syncs, and drives uploads, the cloud listing and
// its files by hand. Embedded in the desktop shell's side pane without its own title bar; as a
// page of its own (the settings section, the narrow shell) with one.
//
// It keeps no sync logic: it writes the cloud settings, asks the COS client and the cloud-sync
// coordinator, restarts the auto-sync scheduler, and tells the user by toasts. One action runs at
// a time (a ui::BusyGroup: the pressed button shows it, the others wait); results arriving after
// the panel closed are dropped.
class CosSyncPanel : public QWidget {
    Q_OBJECT
public:
    CosSyncPanel(di::ProviderContainer* container, bool showAppBar, QWidget* parent = nullptr);
    // The page form for a host that draws the title bar itself (the settings' page layer): no
    // bar of its own and no title in the body.
    static CosSyncPanel* hostedPage(di::ProviderContainer* container);

    bool showAppBar() const { return showAppBar_; }
    bool isBusy() const;
    // The stored settings have been read into the fields (or nothing may be read).
    bool isLoaded() const { return loaded_; }
    const std::optional<QString>& statusLine() const { return status_; }
    // Whether the status line reports a failed test (shown in the error look).
    bool statusFailed() const { return statusFailed_; }
    const CosRemoteListing& remote() const { return remote_; }

    // How long a listing may take before the panel gives up on it (20 s; tests shorten it).
    void setListingTimeout(std::chrono::milliseconds timeout) { listingTimeout_ = timeout; }

    QCoro::Task<bool> _saveConfig();
    QCoro::Task<void> _test();
    QCoro::Task<void> _saveQuota();
    QCoro::Task<void> _saveAutoSync();

    QCoro::Task<void> _refreshRemote();
    QCoro::Task<void> _uploadSnapshot();
    QCoro::Task<void> _uploadBackups();
    QCoro::Task<void> _clearKillerFiles();
    QCoro::Task<void> _merge(CosObject object);
    QCoro::Task<void> _downloadAsBackup(CosObject object);
    QCoro::Task<void> _deleteSingle(CosObject object);
    QCoro::Task<void> _deleteSelected();
    QCoro::Task<bool> _confirmDeleteRemote(int count);

Q_SIGNALS:
    // The title bar's back or close control (page form only).
    void closeRequested();
    // One of the actions above has ended, whatever its outcome.
    void actionFinished(const QString& action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> _load();
    void buildBody(QVBoxLayout* column);
    QWidget* buildConfigSection();
    QWidget* buildQuotaSection();
    QWidget* buildAutoSyncSection();
    QWidget* buildManualSection();
    // Draws the state again; does nothing once the panel is going away.
    void _update();
    QCoro::Task<void> _saveConfigPressed();
    // The end of a deletion: its failure, else `done`, as the toast.
    void endDelete(const std::optional<QString>& failure, const QString& done, const QString& action);
    // An action of the coordinator: the call (which yields its success toast), or its failure
    // text followed by the failure's description.
    using CoordinatorCall = std::function<QCoro::Task<QString>(std::shared_ptr<CosSyncCoordinator>)>;
    QCoro::Task<void> runBusy(QString action, CoordinatorCall call, QString failureText);

    CosSyncPanel(di::ProviderContainer* container, bool showAppBar, bool ownBar, QWidget* parent);

    QPointer<di::ProviderContainer> container_;
    const bool showAppBar_;
    ui::BusyGroup* actions_;
    bool loaded_ = false;
    std::optional<QString> status_;
    bool statusFailed_ = false;
    CosRemoteListing remote_;
    std::chrono::milliseconds listingTimeout_ { std::chrono::seconds(20) };
    bool cosContentShown_ = false;

    QWidget* disallowed_ = nullptr;
    QWidget* allowedBody_ = nullptr;
    ui::Label* modeLine_ = nullptr;
    QWidget* p2pNotice_ = nullptr;
    QWidget* cosContent_ = nullptr;
    CosSetupTutorial* tutorial_ = nullptr;

    ui::TextField* secretId_ = nullptr;
    ui::TextField* secretKey_ = nullptr;
    ui::TextField* bucket_ = nullptr;
    ui::TextField* region_ = nullptr;
    ui::TextField* deviceName_ = nullptr;
    ui::Button* testButton_ = nullptr;
    ui::Button* saveButton_ = nullptr;
    ui::StatusBox* statusBox_ = nullptr;

    ui::TextField* quotaValue_ = nullptr;
    ui::SelectField* quotaUnit_ = nullptr;
    ui::Button* saveQuota_ = nullptr;

    ui::ToggleSwitch* intervalSwitch_ = nullptr;
    ui::ToggleSwitch* roundsSwitch_ = nullptr;
    ui::ToggleSwitch* startupSwitch_ = nullptr;
    ui::TextField* minutes_ = nullptr;
    ui::TextField* rounds_ = nullptr;
    ui::Button* saveAutoSync_ = nullptr;

    QList<ui::Button*> manualButtons_;
    ui::LinearProgress* progress_ = nullptr;
    CosRemoteFilesView* files_ = nullptr;
};
