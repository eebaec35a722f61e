#pragma once

#include <QList>
#include <QString>
#include <QStringView>

class ChatMessage;

// The one token estimate of the app. No service tokenizer is used anywhere: budgets, memory calls,
// compression and every cost shown to the user count with these functions, so the numbers on
// screen must come out identical everywhere.
//
// Hiragana, katakana, CJK ideographs (unified, extension A, compatibility) and the full-width
// forms up to U+FF65 weigh 0.65 per code point; every other code point, including everything
// above U+FFFF and unpaired surrogates, weighs 0.28. The sum is taken in double precision and
// rounded up.
class TokenEstimator {
public:
    static qint64 estimate(QStringView text);
    static qint64 estimate(const QString& text) { return estimate(QStringView(text)); }
    // The content's estimate plus 4 for the message's framing, also for an empty content.
    static qint64 estimateMessage(const ChatMessage& message);
    static qint64 estimateMessages(const QList<ChatMessage>& messages);

    static constexpr qint64 perMessageOverhead = 4;
};
