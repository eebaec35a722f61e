#pragma once

#include <QWidget>

// The layer that covers the window until the current agreement is accepted. Until the
// agreement dialog is built it never covers anything and lets every click through.
class AgreementGate : public QWidget {
    Q_OBJECT
public:
    explicit AgreementGate(QWidget* parent = nullptr);
};
