#pragma once

#include "app_entry.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The library's one exported entry; see app_entry.h.
extern "C" Q_DECL_EXPORT QWidget* morrowick_app_main(int argc, const char* const* argv);

// The value of MORROWICK_SELFTEST, or none when unset.
std::optional<QString> readEnv();
// A line on standard output, flushed at once.
void writeStdout(const QString& text);
