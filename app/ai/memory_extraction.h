#pragma once

#include <QString>
#include <QStringList>

// The one memory candidate the model found in an exchange, as it gave it (nothing clamped or cut).
struct MemoryExtraction {
    // 0.0 when the model gave none or no number.
    double importance = 0.0;
    QString summary;
    QStringList tags;
    // "personal" in single chats; in group chats the model's scope, "general" when it gave none.
    QString scope = QStringLiteral("personal");
    // Group chats: the member the memory belongs to (may be empty).
    QString role;
};
