#pragma once

#include "ai/context/budget_report.h"

#include <QSet>
#include <QString>

#include <optional>

// What the chat screen draws of one open conversation's sending: the sending indicator, the
// streaming bubble, the reasoning preview, the budget line and the notice and error strips.
// Immutable; the controller publishes a new value for every change.
struct ChatState {
    // The group member whose turn it is: its conversation id (the speaker id of its rows) and
    // the name it speaks under.
    struct Speaker {
        QString id;
        QString name;
        bool operator==(const Speaker&) const = default;
    };

    bool sending = false;
    // The friendly text of the last failed action.
    std::optional<QString> error;
    // Single chat: the reasoning streamed so far. Group chat: "<member> 正在思考…".
    std::optional<QString> thinkingPreview;
    // Single chat: the answer streamed so far.
    std::optional<QString> streamingAnswer;
    // Group chat: who is answering now, so that the provisional bubble carries that member's
    // header. Goes with the reasoning preview.
    std::optional<Speaker> streamingSpeaker;
    // The budget of the last assembled single-chat request.
    std::optional<BudgetReport> lastBudget;
    // Upload failures, truncation, fallbacks and stop of the last send, joined by "；".
    std::optional<QString> notice;
    // "thinking" and "search" once a fallback switched them off while this controller lives.
    QSet<QString> disabledFeatures;
    bool thinkingEnabled = false;
    bool searchEnabled = false;

    // Arguments of copyWith: a given value replaces its field; a set clear flag empties its field
    // even when a value is given too (clearThinking also empties the streaming speaker). lastBudget,
    // disabledFeatures and the toggles can only be replaced.
    struct Changes {
        std::optional<bool> sending {};
        std::optional<QString> error {};
        std::optional<QString> thinkingPreview {};
        std::optional<QString> streamingAnswer {};
        std::optional<Speaker> streamingSpeaker {};
        std::optional<BudgetReport> lastBudget {};
        std::optional<QString> notice {};
        std::optional<QSet<QString>> disabledFeatures {};
        std::optional<bool> thinkingEnabled {};
        std::optional<bool> searchEnabled {};
        bool clearError = false;
        bool clearThinking = false;
        bool clearStreaming = false;
        bool clearNotice = false;
    };

    ChatState copyWith(const Changes& changes) const;

    bool operator==(const ChatState&) const = default;
};
