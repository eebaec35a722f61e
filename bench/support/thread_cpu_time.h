#pragma once

#include <ctime>

// The calling thread's CPU time in milliseconds: what other work on a shared machine takes does
// not count.
inline double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
