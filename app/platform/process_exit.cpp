/*
 * std::_Exit runs no exit handlers or static destructors, so both streams are flushed by hand
 * first.
 */
#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>

void exitProcess(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
