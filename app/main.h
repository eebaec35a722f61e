#pragma once

#include <QtGlobal>

class QWidget;

// The library's one exported entry. The program passes its arguments without the program
// path (UTF-8, positions kept). Returns the root view for the program to embed, or nullptr
// when it cannot be created. The caller takes ownership.
extern "C" Q_DECL_EXPORT QWidget* morrowick_app_main(int argc, const char* const* argv);
using MorrowickAppMain = QWidget* (*)(int argc, const char* const* argv);
inline constexpr const char* kMorrowickAppMainSymbol = "morrowick_app_main";

#include <QString>
#include <optional>

// The value of MORROWICK_SELFTEST, or none when unset.
std::optional<QString> readEnv();
// A line on standard output, flushed at once.
void writeStdout(const QString& text);
// Ends the process immediately with the given code.
[[noreturn]] void exitProcess(int code);
