/*
 * Draws pairing codes and builds signalling ids by prefixing text; a code stays text because its
 * leading zeros count, as 42 must read "000042".
 */
#include "sync/pairing/pairing_code_generator.h"

#include <QRandomGenerator>

QString PairingCodeGenerator::generate()
{
    return fromNumber(int(QRandomGenerator::system()->bounded(1000000)));
}

QString PairingCodeGenerator::fromNumber(int number)
{
    return QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

QString PairingCodeGenerator::pairPeerId(const QString& code)
{
    return QStringLiteral("MW-PAIR-") + code;
}

QString PairingCodeGenerator::stablePeerId(const QString& text)
{
    return QStringLiteral("MW-") + text;
}
