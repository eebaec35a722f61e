#pragma once

// The TLS library (OpenSSL) frees its process-wide state in an exit handler of its own, while
// threads it does not know of may still be inside it or only now ending: GStreamer's idle pool
// threads end on their own timers and take their share of that state with them, which they cannot
// once the library has let go of it (a crash in the thread, or its state left behind).
namespace TlsLibraryState {

// Keeps the state for the whole life of the process; the system takes it back with the process.
// Run first thing, before anything starts the library: later it has no effect.
void keepForTheWholeProcess();

} // namespace TlsLibraryState
