#include "driver/runs.h"

#include <cstdio>
#include <filesystem>

#include "common/parallel.h"
#include "common/report_error.h"
#include "packed/packer.h"
#include "packed/read_back.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"
#include "stl/stl_reader.h"
#include "verify/compare.h"

StlModel stl1;
StlModel stl2;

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

// Writing the output over the input would destroy the user's only copy.
static bool RefuseToOverwriteInput(const Invocation& inv, const std::string& output)
{
    if (!SameFile(inv.inputName, output))
        return false;
    const std::string text = "Output file is the input file: " + output;
    ReportError(kFileFault, text.c_str());
    return true;
}

int RunUnpack(const Invocation& inv)
{
    const std::string output = OutputName(inv, ".stl");
    if (RefuseToOverwriteInput(inv, output))
        return kExitFailure;
    printf("Read...");
    fflush(stdout);
    // Straight from the packed file to the STL file, on every core.
    if (UnpackToStl(inv.inputName.c_str(), output.c_str(), AvailableCpus()) != kUnpacked)
        return kExitFailure;
    return kExitOk;
}

int RunPack(const Invocation& inv)
{
    const std::string output = OutputName(inv, ".zyp");
    if (RefuseToOverwriteInput(inv, output))
        return kExitFailure;
    printf("Read...");
    fflush(stdout);
    const int32_t threads = AvailableCpus();
    const int32_t read = ReadStl(inv.inputName.c_str(), &stl1, threads);
    if (read == kStlWeldNoMemory)
        return kExitWeldNoMemory;
    if (read != kStlLoaded)
        return kExitFailure;
    PackedFacts facts;
    if (PackModel(output.c_str(), &stl1, threads, &facts) != kPackWritten)
        return kExitFailure;
    // The file just written is read back and checked against stl1; only when
    // anything is amiss is it loaded into stl2 and compared the full way,
    // which says what is wrong.
    const bool matches = ReadBackMatches(output.c_str(), stl1, facts, threads);
    if (matches)
        ReportNormalDiffs(facts.diffs, facts.nDiffs);
    ReleasePackedFacts(&facts);
    if (matches)
        return kExitOk;
    if (Unpack(output.c_str(), &stl2) != kUnpacked)
        return kExitFailure;
    if (CompareModels(stl1, stl2) != kModelsCompared)
        return kExitFailure;
    return kExitOk;
}
