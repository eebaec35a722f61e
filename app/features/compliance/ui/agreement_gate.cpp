#include "features/compliance/ui/agreement_gate.h"

AgreementGate::AgreementGate(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AgreementGate"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}
