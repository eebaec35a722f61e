#pragma once

#include <QString>

#include <optional>

// What one member said in its turn. Immutable.
struct GroupReply {
    // Speaker markers already stripped; may be "".
    QString answer;
    // Absent when no reasoning arrived.
    std::optional<QString> thinking;
    // The fallbacks taken during the turn, joined with "；".
    std::optional<QString> notice;
};
