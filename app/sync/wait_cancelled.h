#pragma once

#include <stdexcept>

// A wait whose owner went away before it ended: nobody is left to give its answer. Thrown from
// the co_await of the wait; callers that cannot go on without the answer simply stop.
class WaitCancelled : public std::runtime_error {
public:
    WaitCancelled()
        : std::runtime_error("同步询问已取消")
    {
    }
};
