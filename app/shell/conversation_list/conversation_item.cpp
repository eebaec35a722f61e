/*
 * Copies out the four fields a row needs, so rows hold no Conversation.
 */
#include "shell/conversation_list/conversation_item.h"

#include "data/models/conversation.h"

ConversationItem ConversationItem::from(const Conversation& conversation)
{
    return { conversation.id(), conversation.title(), conversation.updatedAt(), conversation.pinned() };
}
