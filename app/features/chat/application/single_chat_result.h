#pragma once

#include <QString>

#include <optional>

// What one single-chat send has to tell the user above the composer.
struct SingleChatResult {
    std::optional<QString> notice;
};
