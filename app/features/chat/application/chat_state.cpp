/*
 * Builds the next chat state from a copy of the current one, leaving the original untouched: given
 * values are written first, clear flags are applied last.
 */
#include "features/chat/application/chat_state.h"

ChatState ChatState::copyWith(const Changes& c) const
{
    ChatState next = *this;
    // Tests whether a value was given, not what it is, so an explicit false still replaces true.
    if (c.sending)
        next.sending = *c.sending;
    if (c.error)
        next.error = c.error;
    if (c.thinkingPreview)
        next.thinkingPreview = c.thinkingPreview;
    if (c.streamingAnswer)
        next.streamingAnswer = c.streamingAnswer;
    if (c.streamingSpeaker)
        next.streamingSpeaker = c.streamingSpeaker;
    if (c.lastBudget)
        next.lastBudget = c.lastBudget;
    if (c.notice)
        next.notice = c.notice;
    if (c.disabledFeatures)
        next.disabledFeatures = *c.disabledFeatures;
    if (c.thinkingEnabled)
        next.thinkingEnabled = *c.thinkingEnabled;
    if (c.searchEnabled)
        next.searchEnabled = *c.searchEnabled;
    // The flags must stay below the assignments: an error given together with clearError ends up
    // empty.
    if (c.clearError)
        next.error.reset();
    if (c.clearThinking) {
        next.thinkingPreview.reset();
        next.streamingSpeaker.reset();
    }
    if (c.clearStreaming)
        next.streamingAnswer.reset();
    if (c.clearNotice)
        next.notice.reset();
    return next;
}
