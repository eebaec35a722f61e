#pragma once

#include "core/sql_types.h"

#include <QString>

// Rows that hold nothing: an empty summary, the settings row that says what no row says
// ("none"), a compaction view that folds nothing. Restores and overwrites write them where the
// data they put in place had no such row, so that a device still holding one takes the absence.
// They stand for no row: a deletion takes a conversation they alone keep, and a restore that
// writes one brings nothing back. Each reads a stored row of its table; one that cannot be read
// is no placeholder.
namespace PlaceholderRows {

bool summary(const SqlRow& row);
bool settings(const SqlRow& row, const QString& conversationId);
bool view(const SqlRow& row);

} // namespace PlaceholderRows
