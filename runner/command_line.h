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

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

#ifdef _WIN32
// The process's own command line split the Windows way, without the program path.
std::vector<std::string> getCommandLineArguments();
#endif
