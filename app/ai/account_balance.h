#pragma once

#include <QString>

// The DeepSeek account's balance as the balance tile shows it.
struct AccountBalance {
    double amount = 0;
    // As the service sent it, not case-folded.
    QString currency = QStringLiteral("CNY");
    bool isAvailable = false;

    // "$" for USD (any case), "¥" otherwise.
    QString symbol() const;
    // The symbol and the amount with two decimals, e.g. "¥12.50".
    QString display() const;
};
