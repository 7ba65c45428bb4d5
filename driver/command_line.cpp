#include "driver/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "common/console.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "driver/runs.h"
#include "driver/standard_output.h"

static const char kTitle[] = "Zyntrax vers.0.35";
static const char kBuildDate[] = "May 16 1999";
static const char kMaker[] = "Zyntrax project,";
static const char kContact[] = "see README.md";

Invocation ReadCommandLine(int argc, const char* const* argv)
{
    Invocation inv;
    inv.argCount = argc;
    if (argc < 2)
        return inv;
    inv.inputName = argv[1];
    inv.outputName = argc >= 3 ? argv[2] : argv[1];
    // Only the text behind the first '.' counts: my.model.stl is no STL name.
    const size_t dot = inv.inputName.find('.');
    if (dot == std::string::npos)
        return inv;
    const char* extension = inv.inputName.c_str() + dot + 1;
    if (strcasecmp(extension, "stl") == 0)
        inv.mode = Mode::kPack;
    else if (strcasecmp(extension, "zyp") == 0)
        inv.mode = Mode::kUnpack;
    return inv;
}

// A standard stream that is closed would be taken by the first file the run
// opens, and console text would land in it: /dev/null stands in for it.
static void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
}

int RunCommand(int argc, const char* const* argv, int32_t threads, const RunModels& models)
{
    ConsolePrint("%s %s\n%s %s\n", kTitle, kBuildDate, kMaker, kContact);
    const Invocation inv = ReadCommandLine(argc, argv);
    if (inv.mode == Mode::kNone) {
        ConsolePrint("\nUsage:  ZYNTRAX.EXE file.stl [file.zyp]\nor\tZYNTRAX.EXE file.zyp [file.stl]");
        return kExitFailure;
    }
    ConsolePrint("Warp Freeware\n");
    ConsoleFlush();
    return inv.mode == Mode::kPack ? RunPack(inv, threads, models) : RunUnpack(inv, threads);
}

int ZyntraxMain(int argc, const char* const* argv)
{
    OpenClosedStandardStreams();
    StandardOutputSink report;
    const ScopedConsole console(&report);
    int code = kExitFailure;
    StlModel source;  // the mesh read from an STL file
    StlModel back;    // the mesh read from a packed model file
    // Memory that runs out where the library allocates through the standard
    // library (names, threads) ends the run as any other allocation failure.
    try {
        code = RunCommand(argc, argv, AvailableCpus(), {&source, &back});
    } catch (const std::bad_alloc&) {
        ReportError(kMsgNoMemory, nullptr);
    }
    // The report is what scripts read: losing it is a failure too.
    if (const int error = report.Finish()) {
        fprintf(stderr, "zyntrax: write error on standard output: %s\n", strerror(error));
        return kExitFailure;
    }
    return code;
}
