#include "data/deletion_log/restored_deletion_log.h"

RestoredDeletionLog RestoredDeletionLog::of(KillerFile log)
{
    RestoredDeletionLog result;
    result.log_ = std::move(log);
    return result;
}

RestoredDeletionLog RestoredDeletionLog::keepLocal()
{
    return {};
}

RestoredDeletionLog RestoredDeletionLog::forBackupFile()
{
    return of(KillerFile());
}

RestoredDeletionLog RestoredDeletionLog::fromIncoming(const std::optional<QString>& text)
{
    // Only a list is a log; anything else is no log at all, and taking it for an empty one
    // would drop every deletion this device knows of.
    return fromIncomingLog(text ? KillerFile::parseList(*text) : std::nullopt);
}

RestoredDeletionLog RestoredDeletionLog::fromIncomingLog(const std::optional<KillerFile>& sent)
{
    if (!sent)
        return keepLocal();
    // Merged into an empty log, as every log from elsewhere comes in: its times are held to what
    // this device accepts.
    KillerFile bounded;
    bounded.merge(*sent);
    bounded.trimToLimit();
    return of(std::move(bounded));
}
