/*
 * Keeps one message id per conversation in the preferences, under a prefixed key: read gives the
 * stored id, and write replaces it and reports whether the store accepted that.
 */
#include "settings/failed_question_mark.h"

#include "platform/shared_preferences.h"

std::optional<QString> FailedQuestionMark::read(const SharedPreferences& prefs, const QString& conversationId)
{
    return prefs.getString(keyPrefix() + conversationId);
}

QCoro::Task<bool> FailedQuestionMark::write(
    std::shared_ptr<SharedPreferences> prefs, QString conversationId, std::optional<QString> messageId)
{
    const QString key = keyPrefix() + conversationId;
    // No id removes the key, so read finds nothing afterwards.
    if (!messageId) {
        auto removing = prefs->remove(key);
        const bool removed = co_await std::move(removing);
        co_return removed;
    }
    auto writing = prefs->setString(key, *messageId);
    const bool written = co_await std::move(writing);
    co_return written;
}
