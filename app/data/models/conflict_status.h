#pragma once

#include <QString>

// State of a message conflict, stored by index. New conflicts are pending; deferred only
// arrives from stored rows.
enum class ConflictStatus { pending, deferred };

// "ConflictStatus." followed by the value name.
QString toString(ConflictStatus status);
