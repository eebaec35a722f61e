#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace di {
class ProviderContainer;
}
class SyncPolicyGate;
class SyncPolicyDialog;

// Shows the sync-policy gate's current question over the whole window and hands the user's
// choice back to the gate. Registers with the gate once its first frame is out. While there
// is no question, or the agreement has not been accepted, it draws nothing and lets every
// click through; otherwise it dims the window and takes every click (there is no dismissing
// it: only a choice closes a question). While a question is on screen the keyboard stays in
// it: focus that moves elsewhere in the window (a sheet opened underneath takes it) comes back
// to the option that last held it.
class SyncPolicyDialogHost : public QWidget {
    Q_OBJECT
public:
    explicit SyncPolicyDialogHost(di::ProviderContainer* container, QWidget* parent = nullptr);
    ~SyncPolicyDialogHost() override;

    // Whether the current agreement is accepted (read from agreementAcceptedProvider when a
    // question waits, and again after every invalidation of it); until then the questions
    // wait in the gate.
    void setAgreementAccepted(bool accepted);
    bool isAgreementAccepted() const { return agreementAccepted_; }
    bool isRegistered() const { return registered_; }
    // The dialog on screen, or none.
    SyncPolicyDialog* dialog() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void registerWithGate();
    // Brings the host in line with the gate and the agreement. A call made while one runs (the
    // agreement read can end at once and report back from inside it) runs again after it
    // rather than inside it.
    void refresh();
    void applyState();
    void keepFocus(QWidget* now);
    void placeDialog();
    void readAgreement();

    di::ProviderContainer* container_;
    std::shared_ptr<SyncPolicyGate> gate_;
    QPointer<SyncPolicyDialog> dialog_;
    const void* shownRequest_ = nullptr;
    bool registered_ = false;
    bool agreementAccepted_ = false;
    bool agreementChecked_ = false;
    bool readingAgreement_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    // The option the user last moved to; focus that leaves the dialog comes back to it.
    QPointer<QWidget> lastFocused_;
    QMetaObject::Connection focusWatch_;
};
