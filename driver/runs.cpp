#include "driver/runs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "packed/packer.h"
#include "packed/read_back.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"
#include "stl/stl_reader.h"
#include "verify/compare.h"

std::string OutputName(const Invocation& inv, const char* extension)
{
    if (inv.argCount == 3)
        return inv.outputName;
    std::string name = inv.outputName;
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + extension;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

static bool Refuse(const char* why, const std::string& name)
{
    const std::string text = std::string(why) + name;
    ReportError(kFileFault, text.c_str());
    return true;
}

// Whether name is the file standard output writes to.
static bool IsStandardOutput(const std::string& name)
{
    struct stat out, file;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(name.c_str(), &file) == 0 && out.st_dev == file.st_dev &&
           out.st_ino == file.st_ino;
}

// An input that is not a regular file (a pipe, a device, a folder) cannot be
// read twice nor be trusted to end. One that cannot be opened is left to the
// reader, which says so.
static bool IsNonRegularInput(const std::string& name, const char** kind)
{
    return access(name.c_str(), R_OK) == 0 && IsNonRegular(name.c_str(), kind);
}

bool RefuseRun(const Invocation& inv, const std::string& output, bool packing)
{
    // Writing the output over the input would destroy the user's only copy;
    // over standard output, it would mix the report into the data.
    if (SameFile(inv.inputName, output))
        return Refuse("Output file is the input file: ", output);
    if (IsStandardOutput(output))
        return Refuse("Output file is the standard output: ", output);
    // Two names given as they are: the second one must not name a file of
    // the kind being read, as with zyntrax *.stl in a folder of two files.
    const size_t dot = output.find('.');
    if (inv.argCount == 3 && dot != std::string::npos) {
        const char* extension = output.c_str() + dot + 1;
        if (packing && strcasecmp(extension, "stl") == 0)
            return Refuse("Packed data is not written to an STL name: ", output);
        if (!packing && strcasecmp(extension, "zyp") == 0)
            return Refuse("STL data is not written to a ZYP name: ", output);
    }
    const char* kind = "";
    if (IsNonRegularInput(inv.inputName, &kind))
        return Refuse((std::string("Input file is ") + kind + ", not a regular file: ").c_str(), inv.inputName);
    // The pack's self-check reads its output back: it must be a file.
    if (packing && IsNonRegularOutput(output.c_str(), false, &kind))
        return Refuse((std::string("Output file is ") + kind + ", not a regular file: ").c_str(), output);
    return false;
}

int RunUnpack(const Invocation& inv, int32_t threads)
{
    const std::string output = OutputName(inv, ".stl");
    if (RefuseRun(inv, output, false))
        return kExitFailure;
    ConsolePrint("Read...");
    ConsoleFlush();
    // Straight from the packed file to the STL file, on every core.
    if (UnpackToStl(inv.inputName.c_str(), output.c_str(), threads) != kUnpacked)
        return kExitFailure;
    return kExitOk;
}

// Packs the source into the output's temporary file, reads it back and checks it
// against the source; only when anything is amiss is it loaded into back and
// compared the full way, which says what is wrong. The console names the
// output as the user gave it.
static int PackAndCheck(const std::string& output, OutputFile* out, int32_t threads, const RunModels& m)
{
    PackedFacts facts;
    int32_t packed = WritePackedModel(OutputStream(*out), output.c_str(), m.source, threads, &facts);
    if (packed == kPackWritten && !SyncOutput(out)) {
        ReportError(kMsgWriteError, output.c_str());
        packed = kPackFailed;
    }
    if (packed != kPackWritten) {
        ReleasePackedFacts(&facts);
        return kExitFailure;
    }
    const std::string written = ReadBackPath(*out);
    const bool matches = ReadBackMatches(written.c_str(), output.c_str(), *m.source, facts, threads);
    if (matches)
        ReportNormalDiffs(facts.diffs, facts.nDiffs);
    ReleasePackedFacts(&facts);
    if (matches)
        return kExitOk;
    if (UnpackFileNamed(written.c_str(), output.c_str(), m.back) != kUnpacked)
        return kExitFailure;
    if (CompareModels(*m.source, *m.back) != kModelsCompared)
        return kExitFailure;
    return kExitOk;
}

int PackChecked(const std::string& output, int32_t threads, const RunModels& m, const char* modeFrom)
{
    OutputFile out;
    if (CreateOutput(output.c_str(), modeFrom, false, &out) != kOutputCreated) {
        // Spelled as the program has always reported an output it cannot open.
        ReportOpenFailure(kFileFault | kMsgReadError, output.c_str());
        return kExitFailure;
    }
    const int32_t result = PackAndCheck(output, &out, threads, m);
    if (result != kExitOk)
        return result;
    if (!PlaceOutput(&out)) {
        ReportError(kMsgWriteError, output.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

int RunPack(const Invocation& inv, int32_t threads, const RunModels& m)
{
    const std::string output = OutputName(inv, ".zyp");
    if (RefuseRun(inv, output, true))
        return kExitFailure;
    ConsolePrint("Read...");
    ConsoleFlush();
    const int32_t read = ReadStl(inv.inputName.c_str(), m.source, threads);
    if (read == kStlWeldNoMemory)
        return kExitWeldNoMemory;
    if (read != kStlLoaded)
        return kExitFailure;
    return PackChecked(output, threads, m, inv.inputName.c_str());
}
