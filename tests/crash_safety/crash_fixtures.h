#pragma once

#include "crash_safety/crash_run.h"

// The data each operation starts from, written by the parent before any child runs: the live
// data root (copied afresh for every run) and the operation's inputs.
namespace crash {

// Live: 6,000 messages in 10 conversations and 20 memories. Snapshot: 10,000 messages, of
// which 3,000 are newer versions of live ones, 1,000 concurrent edits (conflicts), 2,000 equal
// and 4,000 new; newer conversations and 40 memories, half of them newer versions. (Memories
// merge one transaction each, so a few keep most kills inside the message slices.)
void writeMergeFixture(const Root& live, const Inputs& inputs);

// An export of one conversation with 4,500 messages; live holds that conversation with a third
// of them stored blank by an earlier import and a third edited here (concurrent).
void writeImportFixture(const Root& live, const Inputs& inputs);

// Live: 8,000 messages in one conversation.
void writeBackupFixture(const Root& live);

// Live: 5,000 messages of one conversation; the file restored: 7,000 of another.
void writeRestoreFixture(const Root& live, const Inputs& inputs);

// Live: 2,000 messages of one conversation. The archive: one session of 3,000 messages, every
// tenth with an uploaded file of 64 KiB.
void writeWizardFixture(const Root& live, const Inputs& inputs);

} // namespace crash
