#pragma once

#include "features/chat/ui/bubble/speaker_header.h"

#include <QRectF>

class QPainter;

// The round avatar at the start of a speaker's line: the stored picture when there is one,
// else the user's person mark or the AI's mascot on its avatar colour. Shared by the stored
// bubble and the provisional one, so that a member looks the same in both.
namespace SpeakerAvatar {

void paint(QPainter* painter, const QRectF& circle, const SpeakerHeader& header, bool isUser, bool pinned);

} // namespace SpeakerAvatar
