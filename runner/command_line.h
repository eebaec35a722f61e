#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-8 from UTF-16: the empty string for absent input or invalid UTF-16 (an unpaired
// surrogate). At most 32,767 units are read.
std::string utf8FromUtf16(const char16_t* text);

// The entry-point arguments: every argument after the program path, in order. An argument
// that is not valid text becomes the empty string at its position.
std::vector<std::string> entryArgumentsFromArgv(int argc, const char* const* argv);

// The entry-point arguments that remain once Qt has taken its own options (-style, -platform,
// ...) out of argv. `arguments` holds one entry per argv slot after the program path, read
// before Qt ran; `original` is argv as it was then; `argcAfter`/`argvAfter` are what Qt left.
// Qt removes an option by moving the remaining pointers down, so a slot survives exactly when
// its pointer is still there. When the two lists do not line up, nothing is dropped.
std::vector<std::string> argumentsQtLeft(const std::vector<std::string>& arguments,
    const std::vector<const char*>& original, int argcAfter, const char* const* argvAfter);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

#ifdef _WIN32
// The process's own command line split the Windows way, without the program path.
std::vector<std::string> getCommandLineArguments();
#endif
