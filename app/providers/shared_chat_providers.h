#pragma once

#include "base/di/provider.h"
#include "base/live_value.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conflict_record.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/draft_attachment.h"
#include "data/models/important_memory.h"
#include "data/models/search_group.h"
#include "data/models/session_summary.h"
#include "providers/store_providers.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The data that every screen and service shares, as LiveValues: loading at first, then each
// new value with changed(); a store error arrives through fail(). Entries that wait for a
// store are dropped with it, so a rebuilt store (databaseProvider invalidated, a restored
// backup) makes the container announce them invalidated and the next read follows the new
// store. Readers that hold an entry re-read it on ProviderContainer::invalidated.
//
// Every entry that reads a synced table follows the database's write notice (TableFollow): it
// reads again after every committed write to the rows it shows, whoever wrote them — this
// device's user through a store, a merge, a restore, a package import, an overwrite, a replay —
// so nobody invalidates an entry after a write. From the notice until the new value has been
// read an entry is stale (firstValue waits for the new value; value() still shows the old).
// The per-conversation families keep an entry for every conversation read for the life of the
// container; the notice names the conversations a write reached, so an entry reads again only
// for its own.

// Every conversation, pinned first, then the most recently updated first; re-read after every
// write to the conversations table.
extern const di::Provider<std::shared_ptr<LiveValue<QList<Conversation>>>> conversationsProvider;
// Every stored message conflict, newest first, after writes to them have been quiet a while.
extern const di::Provider<std::shared_ptr<LiveValue<QList<ConflictRecord>>>> conflictsProvider;

// By conversation id: its live messages, oldest first, after writes to them have been quiet.
extern const di::Family<LiveValue<QList<ChatMessage>>> messagesProvider;
// By conversation id: its live memories, most important first, after each write to them.
extern const di::Family<LiveValue<QList<ImportantMemory>>> memoriesProvider;
// By conversation id: its live memories and, for a group, those of each member conversation in
// member order, after a write to any of them; the members are read again after each write to the
// group's conversation row.
extern const di::Family<LiveValue<QList<ImportantMemory>>> groupMemoriesProvider;
// By conversation id: the stored settings, or a new conversation's defaults; the compaction
// view; the session summary. Each read again after every write to that conversation's row.
extern const di::Family<LiveValue<ConversationSettings>> settingsProvider;
extern const di::Family<LiveValue<std::optional<CompactionView>>> compactionViewProvider;
extern const di::Family<LiveValue<std::optional<SessionSummary>>> summaryProvider;

// Interface state by conversation id, set by the chat interface (publish), false / empty at
// first; it survives switching conversations.
extern const di::Family<LiveValue<bool>> sendingInProgressProvider;
extern const di::Family<LiveValue<QList<DraftAttachment>>> draftAttachmentsProvider;

// By the query as typed: the search results for the trimmed query, searched again once writes
// to the messages or the conversations have been quiet a while; a blank query gives an empty
// list without opening a store. Entries go when their last holder lets go.
extern const di::Family<LiveValue<QList<SearchGroup>>> messageSearchProvider;

// The open conversation; empty while none is open.
extern const di::StateProvider<QString> currentConversationIdProvider;
