#include "driver/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

static const char kUsage[] = "\nUsage:  ZYNTRAX.EXE file.stl [file.zyp]\nor\tZYNTRAX.EXE file.zyp [file.stl]";

Mode ModeOf(const std::string& name)
{
    // Only the text behind the first '.' counts: my.model.stl is no STL name.
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return Mode::kNone;
    const char* extension = name.c_str() + dot + 1;
    if (strcasecmp(extension, "stl") == 0)
        return Mode::kPack;
    if (strcasecmp(extension, "zyp") == 0 || strcasecmp(extension, "zyp.zst") == 0)
        return Mode::kUnpack;
    return Mode::kNone;
}

// The last path component of a name.
static std::string LastComponent(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Why the second name of two or more is refused as the output; empty when
// it is not.
static std::string RefusedSecondName(Mode mode, const std::string& second, int argc)
{
    if (second.empty())
        return "Output file name is empty";
    if (second[0] == '-')
        return "Output file name begins with '-': " + second;
    // The second name is taken as the output, so it must not name a file of
    // the kind being read: with two names as it is given, with more as
    // zyntrax *.stl gives it in a folder of three or more.
    if (ModeOf(LastComponent(second)) != mode)
        return "";
    const bool packing = mode == Mode::kPack;
    if (argc == 3)
        return (packing ? "Packed data is not written to an STL name: " : "STL data is not written to a ZYP name: ") +
               second;
    return (packing ? "More than one STL name (one file is packed at a time): "
                    : "More than one ZYP name (one file is unpacked at a time): ") +
           second;
}

CommandLine ReadCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    if (argc < 2)
        return line;
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        line.request = Request::kHelp;
        return line;
    }
    if (first == "--version" || first == "-V") {
        line.request = Request::kVersion;
        return line;
    }
    const Mode mode = ModeOf(first);
    if (mode == Mode::kNone)
        return line;
    line.request = Request::kRun;
    if (argc == 2) {
        line.run = MakeInvocation(mode, first, "");
        return line;
    }
    // Two names: the second as given; more: the second with its extension
    // replaced.
    const std::string second = argv[2];
    Invocation& run = line.run;
    run.mode = mode;
    run.inputName = first;
    run.outputName = argc == 3 ? second : DefaultOutputName(second, mode == Mode::kPack ? ".zyp" : ".stl", &run.refused);
    const std::string refused = RefusedSecondName(mode, second, argc);
    if (!refused.empty())
        run.refused = refused;
    return line;
}

void PrintBanner()
{
    ConsolePrint("%s %s\n%s %s\n", kTitle, kBuildDate, kMaker, kContact);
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

int RunCommand(int argc, const char* const* argv, int32_t threads, const RunModels& models, int32_t zstLevel)
{
    CommandLine line = ReadCommandLine(argc, argv);
    line.run.zstLevel = zstLevel;
    if (line.request == Request::kVersion) {
        ConsolePrint("%s %s\n", kTitle, kBuildDate);
        return kExitOk;
    }
    PrintBanner();
    switch (line.request) {
    case Request::kHelp:
        ConsolePrint("%s\n", kUsage);
        return kExitOk;
    case Request::kRun:
        return RunInvocation(line.run, threads, models);
    default:
        ConsolePrint("%s", kUsage);
        return kExitFailure;
    }
}

int ZyntraxMain(int argc, const char* const* argv)
{
    OpenClosedStandardStreams();
    StandardOutputSink report;
    const ScopedConsole console(&report);
    int code = kExitFailure;
    StlModel source;  // the mesh read from an STL file
    StlModel back;    // the mesh read from a packed model file
    // The level of a .zst output; an empty variable counts as none.
    const char* level = getenv(kZstLevelVariable);
    const int32_t zstLevel = level != nullptr && *level != '\0' ? ParseZstLevel(level) : kZstDefaultLevel;
    // Memory that runs out where the library allocates through the standard
    // library (names, threads) ends the run as any other allocation failure.
    try {
        code = RunCommand(argc, argv, AvailableCpus(), {&source, &back}, zstLevel);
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
