/*
 * Implements the helpers that are not inline in the header: running the built program, composing
 * binary STL bytes and finding the corpus folder. RunProgram quotes every part of a shell command,
 * sends standard output to a file and reads it back. BinaryStl puts a file together from Le32 and
 * LeFloat, so its bytes do not depend on the host's float or struct layout in memory order.
 */
#include "tests/unit/test_util.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

long ScratchDir::getpid_()
{
    return long(::getpid());
}

// Within single quotes the shell takes everything literally except the quote itself, which has to
// close, escape and reopen: a'b becomes 'a'\''b'.
static std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

RunResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    // The output file lies beside cwd, not in it, so it never shows in a listing of the program's
    // folder. cwd must be absolute, because the shell opens this path after the cd.
    const std::filesystem::path out = cwd.parent_path() / (cwd.filename().string() + ".stdout");
    std::string command = "cd " + Quote(cwd.string()) + " && " + Quote(ZYNTRAX_PROGRAM);
    for (const std::string& a : args)
        command += " " + Quote(a);
    command += " > " + Quote(out.string());
    const int status = std::system(command.c_str());
    RunResult result;
    result.out = ReadFileBytes(out);
    std::filesystem::remove(out);
    // -1 stands for a shell that did not end by exiting.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Le32(uint32_t value)
{
    uint8_t bytes[4];
    StoreLe32(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

std::string LeFloat(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return Le32(bits);
}

std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets, int64_t count)
{
    std::string bytes = header.substr(0, 80);
    bytes.resize(80, '\0');
    // count is 64 bits wide so that 0xFFFFFFFF can be announced without being taken for the
    // negative default.
    bytes += Le32(uint32_t(count < 0 ? int64_t(facets.size()) : count));
    for (const StlFacet& f : facets) {
        for (float n : f.normal)
            bytes += LeFloat(n);
        for (const auto& c : f.corner)
            for (float x : c)
                bytes += LeFloat(x);
        bytes += char(f.attribute & 0xFF);
        bytes += char(f.attribute >> 8);
    }
    return bytes;
}

std::filesystem::path CorpusDir()
{
    // ZYNTRAX_CORPUS names the folder when the corpus lies elsewhere.
    const char* chosen = std::getenv("ZYNTRAX_CORPUS");
    const std::filesystem::path dir = chosen != nullptr ? chosen : ZYNTRAX_CORPUS_DIR;
    // With an error code the check does not throw, and a folder that cannot be examined counts as
    // absent.
    std::error_code error;
    return std::filesystem::is_directory(dir, error) ? dir : std::filesystem::path();
}

}  // namespace test
