#pragma once

#include <QString>

// How the user settles open conflicts in bulk: keep the local version, keep the remote one,
// or keep the local one and add the remote one as a message of its own. Never stored.
enum class ConflictMergeStrategy { local, remote, merge };

// "ConflictMergeStrategy." followed by the value name.
QString toString(ConflictMergeStrategy strategy);
