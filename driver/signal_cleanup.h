// The signals of the program's process.
//
// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU,
// SIGALRM, SIGUSR1, SIGUSR2) are blocked in every thread and waited for by
// one thread of their own, which removes the temporary files listed with the
// watcher and then ends the process by the same signal, as if nothing had
// caught it. A signal ignored by whoever started the run stays ignored.
// SIGPIPE is ignored: a report that cannot be written fails as a write error
// of standard output, after the work is done. SIGXFSZ is ignored: a write
// beyond the file size limit fails, and is reported as "Write error".
#pragma once

#include "common/temp_files.h"

// Called by main before any other thread exists; the watcher is to be set
// for main's thread (ScopedTempFileWatcher). Null when the waiting thread
// cannot be started (the signals then keep their default actions).
TempFileWatcher* StartSignalCleanup();
