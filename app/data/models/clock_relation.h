#pragma once

#include <QString>

// How one version vector stands to another. Only ever a result in memory; never stored.
enum class ClockRelation { before, after, equal, concurrent };

// "ClockRelation." followed by the value name.
QString toString(ClockRelation relation);
