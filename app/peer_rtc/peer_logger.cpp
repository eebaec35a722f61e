/*
 * Writes diagnostics to Qt's message output, errors and warnings through qWarning and the rest
 * through qDebug. The >= tests rely on LogLevel's values rising with verbosity.
 */
#include "peer_rtc/peer_logger.h"

#include <QDebug>

namespace peer_rtc {

PeerLogger& PeerLogger::instance()
{
    static PeerLogger logger;
    return logger;
}

void PeerLogger::error(const QString& text) const
{
    if (level_ >= LogLevel::Errors)
        qWarning().noquote() << "PeerJS: ERROR" << text;
}

void PeerLogger::warn(const QString& text) const
{
    if (level_ >= LogLevel::Warnings)
        qWarning().noquote() << "PeerJS: WARNING" << text;
}

void PeerLogger::log(const QString& text) const
{
    if (level_ >= LogLevel::All)
        qDebug().noquote() << "PeerJS:" << text;
}

} // namespace peer_rtc
