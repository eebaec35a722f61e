#pragma once

#include "sync/pairing/pairing_state.h"

#include <QWidget>

namespace ui {
class Button;
}

// The pairing panel's view of one pairing state: what is under way and the controls that
// move it on. It only asks; the panel calls the service.
class PairingStateView : public QWidget {
    Q_OBJECT
public:
    explicit PairingStateView(const PairingState& state, QWidget* parent = nullptr);

    const PairingState& state() const { return state_; }
    // The controls the state offers ("生成配对码", "确认配对", …), in their order.
    QList<ui::Button*> buttons() const;
    ui::Button* button(const QString& text) const;

Q_SIGNALS:
    void generateRequested();
    void confirmRequested();
    void rejectRequested();
    // "取消" after this user confirmed: the pairing is called off, not refused.
    void cancelRequested();
    void resetRequested();

private:
    void buildIdle();
    void buildWorking(const PairingWorking& working);
    void buildCode(const PairingCodeGenerated& generated);
    void buildAwaiting(const PairingAwaitingPeerConfirm& awaiting);
    void buildPaired(const PairingPaired& paired);
    void buildRejected(const PairingRejected& rejected);
    ui::Button* addButton(const QString& text, int kind, void (PairingStateView::*signal)());

    PairingState state_;
    QList<ui::Button*> buttons_;
};
