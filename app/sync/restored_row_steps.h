#pragma once

#include "sync/restore_step.h"

class IncomingTable;

namespace RestoredRowSteps {

// Messages (with their conflicts) and memory points (with theirs), in bulk: these are the tables
// that grow large. `conflicts` may be absent from the file: the conflicts of rows written then
// only go.
void messages(RestoreStep& step, const IncomingTable& rows, const IncomingTable& conflicts);
void memories(RestoreStep& step, const IncomingTable& rows, const IncomingTable& conflicts);
// One row per conversation each.
void summaries(RestoreStep& step, const IncomingTable& rows);
void settings(RestoreStep& step, const IncomingTable& rows);
void views(RestoreStep& step, const IncomingTable& rows);

} // namespace RestoredRowSteps
