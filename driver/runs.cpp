#include "driver/runs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "driver/command_line.h"
#include "packed/packer.h"
#include "packed/read_back.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"
#include "stl/stl_reader.h"
#include "verify/compare.h"

std::string DefaultOutputName(const std::string& name, const char* extension, std::string* refused)
{
    // The first '.' of the last path component: a '.' in a folder's name
    // (my.dir/part.stl, ./part.stl) is no extension.
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.find('.', base);
    const std::string output = name.substr(0, dot) + extension;
    if ((dot == std::string::npos ? name.size() : dot) == base) {
        *refused = "Output file name would be nothing but its extension: " + output;
        return "";
    }
    return output;
}

Invocation MakeInvocation(Mode mode, const std::string& input, const std::string& output)
{
    Invocation inv;
    inv.mode = mode;
    inv.inputName = input;
    inv.outputName = !output.empty() ? output : DefaultOutputName(input, mode == Mode::kPack ? ".zyp" : ".stl",
                                                                  &inv.refused);
    return inv;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

static bool Refuse(const char* why, const std::string& name)
{
    const std::string text = std::string(why) + name;
    ReportMessage(Message::kRefused, text.c_str(), name.c_str());
    return true;
}

// Whether name is the file standard output writes to.
static bool IsStandardOutput(const std::string& name)
{
    struct stat out, file;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(name.c_str(), &file) == 0 && out.st_dev == file.st_dev &&
           out.st_ino == file.st_ino;
}

bool RefuseRun(const Invocation& inv)
{
    const std::string& output = inv.outputName;
    // Writing the output over the input would destroy the user's only copy;
    // over standard output, it would mix the report into the data.
    if (SameFile(inv.inputName, output))
        return Refuse("Output file is the input file: ", output);
    if (IsStandardOutput(output))
        return Refuse("Output file is the standard output: ", output);
    if (!inv.refused.empty()) {
        ReportMessage(Message::kRefused, inv.refused.c_str(), output.c_str());
        return true;
    }
    // An input that is not a regular file (a pipe, a device, a folder) cannot
    // be read twice nor be trusted to end. One that cannot be opened is left
    // to the reader, which says so; the reader checks again what it opens.
    struct stat info;
    if (access(inv.inputName.c_str(), R_OK) == 0 && stat(inv.inputName.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
        ReportNotRegular("Input", KindOfFile(unsigned(info.st_mode)), inv.inputName.c_str());
        return true;
    }
    // The pack's self-check reads its output back: it must be a file.
    // A link there is replaced, never followed.
    const char* kind = "";
    if (inv.mode == Mode::kPack && IsNonRegularOutput(output.c_str(), false, &kind)) {
        ReportNotRegular("Output", kind, output.c_str());
        return true;
    }
    return false;
}

static int RunUnpack(const Invocation& inv, int32_t threads)
{
    const std::string& output = inv.outputName;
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
static int PackAndCheck(const std::string& output, OutputFile* out, int32_t threads, const RunModels& m,
                        const PackOutput& how)
{
    PackedFacts facts;
    int32_t packed = WritePackedModel(OutputStream(*out), output.c_str(), m.source, threads, &facts, how);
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

int PackChecked(const std::string& output, int32_t threads, const RunModels& m, int32_t zstLevel,
                const char* modeFrom)
{
    OutputFile out;
    const int32_t created = CreateOutput(output.c_str(), modeFrom, false, &out);
    const char* kind = "";
    if (created == kOutputNotRegular && IsNonRegularOutput(output.c_str(), false, &kind)) {
        ReportNotRegular("Output", kind, output.c_str());
        return kExitFailure;
    }
    if (created != kOutputCreated) {
        // Spelled as the program has always reported an output it cannot open.
        ReportOpenFailure(kFileFault | kMsgReadError, output.c_str(), Fault::kCannotWrite);
        return kExitFailure;
    }
    const int32_t result = PackAndCheck(output, &out, threads, m, {IsZstName(output.c_str()), zstLevel});
    if (result != kExitOk)
        return result;
    if (!PlaceOutput(&out)) {
        ReportError(kMsgWriteError, output.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

static int RunPack(const Invocation& inv, int32_t threads, const RunModels& m)
{
    if (inv.zstLevel == kZstBadLevel && IsZstName(inv.outputName.c_str())) {
        const std::string why = std::string(kZstLevelVariable) + " is no zstd level (1 to 22, or negative)";
        ReportMessage(Message::kRefused, why.c_str());
        return kExitFailure;
    }
    ConsolePrint("Read...");
    ConsoleFlush();
    const int32_t read = ReadStl(inv.inputName.c_str(), m.source, threads);
    if (read == kStlWeldNoMemory)
        return kExitWeldNoMemory;
    if (read != kStlLoaded)
        return kExitFailure;
    return PackChecked(inv.outputName, threads, m, inv.zstLevel, inv.inputName.c_str());
}

int RunInvocation(const Invocation& inv, int32_t threads, const RunModels& models)
{
    ConsolePrint("Warp Freeware\n");
    ConsoleFlush();
    if (RefuseRun(inv))
        return kExitFailure;
    return inv.mode == Mode::kPack ? RunPack(inv, threads, models) : RunUnpack(inv, threads);
}
