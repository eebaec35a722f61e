#pragma once

#include "sync/pairing/pairing_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class PairedDevicesSection;
class PairingService;
class PairingStateView;
class QAbstractButton;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace peer_rtc {
template <class T> class EventStream;
}

namespace ui {
class Button;
class ScrollArea;
class TextField;
} // namespace ui

// The screen of the peer-to-peer mode: pairs this device with another one by a six-digit code
// (this side shows the code, or types the other side's), lists the paired devices with their
// sync state and starts a manual sync. It drives the pairing service and the sync engine
// through their providers; a pairing under way outlives the panel and shows again when it is
// reopened.
class PairingPanel : public QWidget {
    Q_OBJECT
public:
    explicit PairingPanel(di::ProviderContainer* container, QWidget* parent = nullptr);
    ~PairingPanel() override;

    const PairingState& state() const { return state_; }
    // Whether this edition and the user let this device pair; the controls are greyed otherwise.
    bool isPairingAllowed() const { return allowed_; }
    bool isJoining() const { return joining_; }

    PairingStateView* stateView() const { return stateView_; }
    PairedDevicesSection* devicesSection() const { return devices_; }
    ui::TextField* codeField() const { return codeField_; }
    ui::Button* joinButton() const { return join_; }
    QWidget* controls() const { return controls_; }
    // The tap target over greyed controls that asks for consent.
    QAbstractButton* consentTarget() const { return consentTarget_; }

    // The B side's button.
    QCoro::Task<void> join();
    QCoro::Task<void> requestConsent();

Q_SIGNALS:
    // A join started with the button has ended: it reached the card, its attempt ended, or it
    // never started (for tests).
    void joinFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> attachService();
    QCoro::Task<void> readConsent();
    void takeStates();
    void showState(const PairingState& state);
    void onStateChanged();
    void applyAllowed();
    void endJoin();
    void placeConsentTarget();
    QCoro::Task<void> startFirstSync();

    QPointer<di::ProviderContainer> container_;
    std::shared_ptr<PairingService> service_;
    std::shared_ptr<peer_rtc::EventStream<PairingState>> states_;
    PairingState state_ = PairingIdle {};
    ui::ScrollArea* scroll_ = nullptr;
    QWidget* controls_ = nullptr;
    QVBoxLayout* stateHost_ = nullptr;
    PairingStateView* stateView_ = nullptr;
    PairedDevicesSection* devices_ = nullptr;
    ui::TextField* codeField_ = nullptr;
    ui::Button* join_ = nullptr;
    QAbstractButton* consentTarget_ = nullptr;
    bool perRecipientConsent_ = false;
    bool consentKnown_ = false;
    bool allowed_ = true;
    bool pairedSeen_ = false;
    bool joining_ = false;
    bool requestingConsent_ = false;
    int serviceGeneration_ = 0;
};
