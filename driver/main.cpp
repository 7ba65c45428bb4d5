#include "common/temp_files.h"
#include "driver/command_line.h"
#include "driver/signal_cleanup.h"

int main(int argc, char** argv)
{
    const ScopedTempFileWatcher watcher(StartSignalCleanup());
    return ZyntraxMain(argc, argv);
}
