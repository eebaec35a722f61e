#pragma once

#include "data/deletion_log/killer_file.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Reads a deletion log that came from elsewhere (the bucket's, a peer's, a package's) off the
// window's thread: the bucket's may be 16 MiB. None when no text came or it is no list
// (KillerFile::parseList); merging it stays with the caller.
QCoro::Task<std::optional<KillerFile>> readIncomingDeletionLog(std::optional<QString> text);
