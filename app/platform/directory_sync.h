#pragma once

#include <QString>

// Makes the entries of a folder durable: after a rename, the file's data may be on the disk
// while the folder still names it as before, so a power cut could bring back the old name.
// Returns false when the folder cannot be opened or the system refuses the flush.
bool syncDirectory(const QString& folder);
