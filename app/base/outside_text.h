#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

// Texts that come from outside (a peer, the signalling server, the bucket, a service's error
// answer) are held to a fixed length where they are read, before anything decodes, shows or
// logs them: a stranger's megabyte must not reach a label, a log line or a parser.
namespace outside_text {

// Device names and ids, peer ids, and the kinds and types a message names.
inline constexpr qsizetype kNameLength = 64;
// File names a peer sends (the app's own are far shorter).
inline constexpr qsizetype kFileNameLength = 128;
// Reasons, server errors and messages shown to the user.
inline constexpr qsizetype kMessageLength = 200;
// Put after a text that was cut.
inline constexpr QChar kEllipsis = QChar(0x2026);

// At most `length` UTF-16 units of `text`, a surrogate pair never split, and "…" after it when
// anything was left out.
QString cut(QStringView text, qsizetype length);
// The same from UTF-8 bytes: only the head that can give `length` units is decoded.
QString cutUtf8(std::string_view bytes, qsizetype length);

} // namespace outside_text
