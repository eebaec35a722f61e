#pragma once

// Hands memory the program has freed back to the system. The allocator keeps freed blocks for
// reuse, in one pool per thread, so a bulk read on the database thread (every message of a long
// conversation, to measure it) leaves tens of megabytes counted against the program after the
// data is gone. Call it after such a burst, on the UI thread; it costs a few milliseconds.
void returnFreedMemory();
