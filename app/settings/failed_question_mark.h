#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class SharedPreferences;

// Which question of a conversation belongs to a send that failed (its words went back to the
// composer), kept in this installation's preferences until a send of the conversation ends
// otherwise. It only names a row: whoever reads it checks the stored rows, so a question deleted
// or answered meanwhile is simply no longer that question.
class FailedQuestionMark {
public:
    // The key of a conversation is this and its id.
    static QString keyPrefix() { return QStringLiteral("morrowick.failed_question."); }

    static std::optional<QString> read(const SharedPreferences& prefs, const QString& conversationId);
    // Absent forgets it. Gives the store's success flag.
    static QCoro::Task<bool> write(
        std::shared_ptr<SharedPreferences> prefs, QString conversationId, std::optional<QString> messageId);
};
