/*
 * Formats a balance: display() puts symbol()'s currency sign in front of the amount.
 */
#include "ai/account_balance.h"

QString AccountBalance::symbol() const
{
    return currency.toUpper() == QLatin1String("USD") ? QStringLiteral("$") : QStringLiteral("¥");
}

QString AccountBalance::display() const
{
    return symbol() + QString::number(amount, 'f', 2);
}
