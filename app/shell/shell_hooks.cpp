/*
 * Keeps one set of hooks for the whole process, built on first use.
 */
#include "shell/shell_hooks.h"

ShellHooks& ShellHooks::current()
{
    static ShellHooks hooks;
    return hooks;
}
