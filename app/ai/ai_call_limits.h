#pragma once

#include <chrono>

// How long the answer of each kind of non-streamed call may take once the service could have
// begun it: the whole call ends by the client's receive time-out for the request's size plus
// this, however the service keeps the connection alive meanwhile (a service under load sends a
// blank now and then). A streamed chat reply has no such end: its user stops it.
namespace AiCallLimits {

// A call that names no limit of its own.
inline constexpr std::chrono::milliseconds answer { std::chrono::minutes(5) };
// Four short lines about one exchange (after a reply, on the conversation's memory queue).
inline constexpr std::chrono::milliseconds memoryExtraction { std::chrono::seconds(60) };
// One id among the known memories.
inline constexpr std::chrono::milliseconds memoryDeduplication { std::chrono::seconds(60) };
// Up to 6,000 tokens of memories written again in a share of their length.
inline constexpr std::chrono::milliseconds memoryCuration { std::chrono::minutes(4) };
// The memories of a batch of 40 messages.
inline constexpr std::chrono::milliseconds batchExtraction { std::chrono::minutes(3) };
// The groups of the memories a batch run added.
inline constexpr std::chrono::milliseconds batchRefine { std::chrono::minutes(2) };
// The summary of one stretch of a conversation being compressed.
inline constexpr std::chrono::milliseconds compression { std::chrono::minutes(5) };
// A summary of 200 to 400 characters of a whole conversation.
inline constexpr std::chrono::milliseconds conversationSummary { std::chrono::minutes(2) };
// The markers of a text log read from its first lines.
inline constexpr std::chrono::milliseconds formatAnalysis { std::chrono::minutes(2) };
// One role prompt merged from a group member's several.
inline constexpr std::chrono::milliseconds rolePromptMerge { std::chrono::minutes(2) };
// The ids of the memories that answer a question about the past, before a reply starts.
inline constexpr std::chrono::milliseconds memorySearch { std::chrono::seconds(60) };
// A file sent along with a message: the whole upload, then the service's answer.
inline constexpr std::chrono::milliseconds upload { std::chrono::minutes(10) };
// A model list, a balance or a connection test.
inline constexpr std::chrono::milliseconds accountQuery { std::chrono::seconds(30) };

} // namespace AiCallLimits
