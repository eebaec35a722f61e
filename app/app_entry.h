#pragma once

class QWidget;

// What a program needs to load the app library: the name of its one exported entry and the
// entry's type. The program passes its arguments without the program path (UTF-8, positions
// kept) and takes ownership of the returned root view, which is nullptr when it cannot be created.
using MorrowickAppMain = QWidget* (*)(int argc, const char* const* argv);
inline constexpr const char* kMorrowickAppMainSymbol = "morrowick_app_main";
