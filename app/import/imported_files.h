#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Writes a file copied out of an imported archive: into a temporary name beside it, then
// renamed into place, so that a half-written copy never stands under the real name. No sync
// to disk per file: the archive itself still holds every byte, and a thousand syncs would
// make an import many times slower. Fails (false) when the target exists already.
bool writeImportedFile(const QString& path, const QByteArray& bytes);

// Removes the temporary copies that an import killed mid-write left in folder (their names
// end in ".part-" and eight characters), when last written before olderThan; a copy still
// being written by a running import is newer and stays. Returns how many were removed.
int sweepStaleImportedFiles(const QString& folder, const QDateTime& olderThan);
