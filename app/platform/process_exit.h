#pragma once

// Ends the process at once with `code`, after flushing standard output and error: for the
// scripted self-tests, whose verdict is the exit code.
[[noreturn]] void exitProcess(int code);
