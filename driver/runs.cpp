#include "driver/runs.h"

#include <cstdio>
#include <filesystem>

#include "driver/report_error.h"
#include "mesh/stl_model.h"
#include "packed/packer.h"
#include "packed/unpacker.h"
#include "stl/stl_reader.h"
#include "stl/stl_writer.h"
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

// Writing the output over the input would destroy the user's only copy.
static bool RefuseToOverwriteInput(const Invocation& inv, const std::string& output)
{
    if (!SameFile(inv.inputName, output))
        return false;
    const std::string text = "Output file is the input file: " + output;
    ReportError(0x8000, text.c_str());
    return true;
}

int RunUnpack(const Invocation& inv)
{
    const std::string output = OutputName(inv, ".stl");
    if (RefuseToOverwriteInput(inv, output))
        return kExitFailure;
    printf("Read...");
    fflush(stdout);
    if (Unpack(inv.inputName.c_str(), &stl2) != 0)
        return kExitFailure;
    printf("\nWrite STL: ");
    fflush(stdout);
    if (WriteBinaryStl(output.c_str(), &stl2, 1) != 0)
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
    const int32_t read = ReadStl(inv.inputName.c_str(), &stl1);
    if (read == kStlWeldNoMemory)
        return kExitWeldNoMemory;
    if (read != 0)
        return kExitFailure;
    if (PackModel(output.c_str(), &stl1) != 0)
        return kExitFailure;
    if (Unpack(output.c_str(), &stl2) != 0)
        return kExitFailure;
    if (CompareModels(stl1, stl2) != 0)
        return kExitFailure;
    return kExitOk;
}
