/*
 * Parses the text in a background job and awaits it; an absent text returns at once without
 * starting one.
 */
#include "sync/incoming_deletion_log.h"

#include "base/run_in_background.h"

QCoro::Task<std::optional<KillerFile>> readIncomingDeletionLog(std::optional<QString> text)
{
    if (!text)
        co_return std::nullopt;
    auto reading = runInBackground<std::optional<KillerFile>>(
        [text = std::move(*text)] { return KillerFile::parseList(text); });
    co_return co_await std::move(reading);
}
