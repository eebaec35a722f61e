#pragma once

#include "base/json.h"

#include <QByteArray>

#include <optional>

// A field of a signalling message that carries exactly `size` bytes as padded base64 (a nonce, a
// tag, a proof). Its length is checked before anything is decoded, so a field far over its size
// from a stranger is never read further. None when the field is missing, not text, of another
// length or not base64.
std::optional<QByteArray> fixedBytesField(const Json& payload, const char* key, int size);
