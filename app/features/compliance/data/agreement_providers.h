#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}

// Whether the agreement of this build's version has been accepted; read once per process and
// again after each invalidation.
extern const di::AsyncProvider<bool> agreementAcceptedProvider;
// The agreement's text (the compliance record's disclaimer asset), loaded once.
extern const di::AsyncProvider<QString> disclaimerTextProvider;

// Stores the acceptance of this build's agreement, then re-reads the flag so the gate goes.
// A refused write is not an error here: the flag simply still reads false.
QCoro::Task<void> saveAgreementAccepted(di::ProviderContainer* container);
