#include "driver/command_line.h"

#include <cstdio>
#include <strings.h>

#include "driver/runs.h"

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

int ZyntraxMain(int argc, const char* const* argv)
{
    printf("%s %s\n%s %s\n", kTitle, kBuildDate, kMaker, kContact);
    const Invocation inv = ReadCommandLine(argc, argv);
    if (inv.mode == Mode::kNone) {
        printf("\nUsage:  ZYNTRAX.EXE file.stl [file.zyp]\nor\tZYNTRAX.EXE file.zyp [file.stl]");
        return kExitFailure;
    }
    printf("Warp Freeware\n");
    fflush(stdout);
    return inv.mode == Mode::kPack ? RunPack(inv) : RunUnpack(inv);
}
