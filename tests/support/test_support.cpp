/*
 * Helpers for tests that run the program and check its bytes. One group handles files and a
 * scratch folder per test; another forks, redirects output and reduces the wait status to an exit
 * code or an Ended. A third builds binary STL and packed files byte by byte, so that expected data
 * does not come from the code under test, and the last finds sample STL files. Children leave
 * through _exit when a step fails, with codes from 125 to 127, and a started child must be waited
 * for by its pid.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

// ---------------------------------------------------------------- files

std::string CaptureStdout(const std::function<void()>& body)
{
    // Text still in the stdio buffer belongs to earlier code and has to leave before the
    // redirection, or it would show up in the capture. The flush after the body does the same for
    // the body's own text.
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A file that cannot be opened reads as an empty string, so a test that must tell the two apart
// has to check that the file exists.
std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadStream(FILE* file)
{
    std::string bytes;
    // Reading starts at the beginning wherever the stream stood, so a test can write to a file and
    // read it back through the same handle. The position is left at the end.
    rewind(file);
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    return bytes;
}

std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order; sorting lets tests compare the list directly.
    // Names of subfolders are in it too, but not what they contain.
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir()
{
    // There is a current test only while one is running, so a ScratchDir must not be made as a
    // global or before the tests start.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    static int made = 0;
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for several folders within one test.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid()) +
                       "_" + std::to_string(++made);
    // No '.' either: a test may look for the extension in a path.
    for (char& c : name)
        if (c == '/' || c == '.')
            c = '_';
    path_ = fs::path(ZYNTRAX_SCRATCH_DIR) / name;
    // Process ids come round again, so a folder left by an earlier run may have this name; the
    // test must start with an empty one.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    // A destructor must not throw, so the overload that reports through an error code is used and
    // a failed removal is passed over.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------- program runs

const char kProgram[] = ZYNTRAX_PROGRAM;
const char kBanner[] = "Zyntrax vers.0.35 May 16 1999\nZyntrax project, see README.md\nWarp Freeware\n";

// Options already in the environment stay in front: "a=1" with "b=2" added becomes "a=1:b=2".
// ExecProgram calls this in the child, so the environment of the test process does not change.
static void AppendOptions(const char* variable, const std::string& options)
{
    const char* old = getenv(variable);
    const std::string value = (old != nullptr ? std::string(old) + ":" : std::string()) + options;
    setenv(variable, value.c_str(), 1);
}

// In the child: sanitizer findings, leaks included, get an exit code of their
// own, so that they cannot pass for the program's own failure code 1.
static void ExecProgram(const fs::path& cwd, const std::vector<std::string>& args, const std::string& executable)
{
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    const std::string exitCode = "exitcode=" + std::to_string(kSanitizerExit);
    AppendOptions("ASAN_OPTIONS", "detect_leaks=1:" + exitCode);
    AppendOptions("UBSAN_OPTIONS", exitCode);
    AppendOptions("TSAN_OPTIONS", exitCode);
    const std::string program = executable.empty() ? kProgram : executable;
    std::vector<char*> argv;
    // The pointers lead into program and args, which live until execv replaces the process. The
    // list has to end with a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit, unlike exit, does not flush the stdio buffers copied
    // from the parent, whose text would otherwise come out twice.
    _exit(127);
}

// Returns the program's standard output and exit code; standard error is not redirected. When fork
// fails, the read loop meets the end of the pipe at once and WaitProgram turns the pid of -1 into
// exit code -1.
RunResult RunProgram(const fs::path& cwd, const std::vector<std::string>& args)
{
    RunResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0)
        ADD_FAILURE() << "fork: " << strerror(errno);
    if (pid == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], 1);
        close(pipeEnds[1]);
        ExecProgram(cwd, args, "");
    }
    // The parent has to give up its write end, or read would never report the end of the output.
    close(pipeEnds[1]);
    char block[1 << 14];
    // The pipe is emptied before the wait: a child with more output than the pipe holds blocks
    // until someone reads, and waiting first would hang both.
    for (ssize_t got; (got = read(pipeEnds[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.out.append(block, size_t(got));
    }
    close(pipeEnds[0]);
    result.exitCode = WaitProgram(pid);
    return result;
}

// Returns without waiting, so that a test can act while the program runs; the caller must pass the
// pid to WaitProgram or WaitEnded. An existing output file is emptied first.
pid_t StartProgram(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& stdoutPath,
                   const std::string& executable)
{
    const pid_t pid = fork();
    if (pid < 0)
        ADD_FAILURE() << "fork: " << strerror(errno);
    if (pid == 0) {
        const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            _exit(125);
        dup2(out, 1);
        close(out);
        ExecProgram(cwd, args, executable);
    }
    return pid;
}

int WaitProgram(pid_t pid)
{
    // waitpid takes 0 and -1 to mean a whole group of children, so the result of a failed fork
    // must not get through to it.
    if (pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A program ended by a signal has no exit code and gives -1 as well; WaitEnded keeps the raw
    // status for tests that need the signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Ended::Exited(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// True for both forms a signal can take: for signal 9, a process killed by 9 or one that exited
// with 137.
bool Ended::Signalled(int signal) const
{
    // A shell reports a child that a signal ended as 128 + the signal.
    return (WIFSIGNALED(status) && WTERMSIG(status) == signal) || Exited(128 + signal);
}

// Like WaitProgram, but keeps the raw status and the peak memory, which Linux reports in
// kilobytes. pid must be a real child, since there is no check for a failed fork here.
Ended WaitEnded(pid_t pid)
{
    Ended ended;
    struct rusage usage = {};
    while (wait4(pid, &ended.status, 0, &usage) < 0)
        if (errno != EINTR)
            return ended;
    ended.peakKb = usage.ru_maxrss;
    return ended;
}

// Runs the command through sh and waits for it. Exit code 125 means the folder could not be
// entered and 126 that the shell did not start, though the command itself may return either.
Ended RunShell(const fs::path& cwd, const std::string& command)
{
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return Ended();
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(125);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(126);
    }
    return WaitEnded(pid);
}

// ---------------------------------------------------------------- binary STL

std::string StlRecordBytes(const StlFacet& facet)
{
    // Twelve floats of 4 bytes and a zero attribute of 2 bytes make the 50 bytes of a record.
    std::string bytes;
    for (float n : facet.normal)
        bytes += LeFloat(n);
    for (const auto& c : facet.corner)
        for (float x : c)
            bytes += LeFloat(x);
    return bytes + Le16(0);
}

// The header is cut or filled with zeros to 80 bytes. The count is written as given and need not
// match the facets, which lets a test build a file whose count is wrong.
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets, uint32_t count)
{
    std::string bytes = header.substr(0, 80);
    bytes.resize(80, '\0');
    bytes += Le32(count);
    for (const StlFacet& f : facets)
        bytes += StlRecordBytes(f);
    return bytes;
}

std::string RandomDecimal(std::mt19937_64& random, int maxDigits, int maxExponent)
{
    std::string number;
    const int digits = 1 + int(random() % uint64_t(maxDigits));
    // The point may fall before any digit, as in ".5". When it equals digits the loop ends before
    // reaching it and no dot is written. Both limits must be above zero, as they serve as
    // divisors; the exponent stays below maxExponent.
    const int point = int(random() % uint64_t(digits + 1));
    const bool dot = random() % 4 != 0;
    if (random() % 3 == 0)
        number += '-';
    else if (random() % 5 == 0)
        number += '+';
    for (int d = 0; d < digits; ++d) {
        if (d == point && dot)
            number += '.';
        number += char('0' + random() % 10);
    }
    if (random() % 2 == 0)
        number += std::string(random() % 2 ? "e" : "E") + (random() % 2 ? "-" : "+") +
                  std::to_string(random() % uint64_t(maxExponent));
    return number;
}

// Lays n facets over a grid 700 squares wide, two per square, then disturbs some of them so that
// welding and linking meet odd cases. Facet 1401 is in square 700, that is row 1, column 0, and is
// its second triangle.
std::vector<StlFacet> BusyMesh(int64_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    const int64_t columns = 700;
    // The position depends on row and column alone, apart from the sign of zero, so triangles that
    // share a corner get equal coordinates and weld.
    auto corner = [&](int64_t row, int64_t column, float* c) {
        c[0] = float(column) * 0.5f;
        c[1] = float(row) * 0.25f;
        c[2] = float((row * 7 + column * 3) % 11) * 0.125f;
        // The first column holds -0.0 now and then: it welds into +0.0, and
        // which of them is kept is the one seen first.
        if (column == 0 && random() % 3 == 0)
            c[0] = -0.0f;
    };
    std::vector<StlFacet> mesh(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t quad = i / 2;
        const int64_t row = quad / columns;
        const int64_t column = quad % columns;
        StlFacet& f = mesh[size_t(i)];
        if (i % 2 == 0) {
            corner(row, column, f.corner[0]);
            corner(row, column + 1, f.corner[1]);
            corner(row + 1, column, f.corner[2]);
        } else {
            corner(row + 1, column, f.corner[0]);
            corner(row, column + 1, f.corner[1]);
            corner(row + 1, column + 1, f.corner[2]);
        }
        f.normal[0] = 0.0f;
        f.normal[1] = 0.0f;
        f.normal[2] = random() % 5 == 0 ? -1.0f : 1.0f;
        // Out of 1000 draws, 0 to 19 turn a facet round, 20 to 24 collapse it and 25 to 27 put in
        // a NaN; the rest leave it as it is.
        const uint32_t what = uint32_t(random() % 1000);
        if (what < 20) {
            std::swap(f.corner[1], f.corner[2]);  // turned round
        } else if (what < 25) {
            memcpy(f.corner[2], f.corner[0], sizeof f.corner[0]);  // degenerate
        } else if (what < 28) {
            // A NaN of its own payload: a vertex of its own.
            const uint32_t bits = 0x7FC00000u | uint32_t(random() & 0xFFFF);
            memcpy(&f.corner[random() % 3][random() % 3], &bits, 4);
        }
    }
    // Stretches moved elsewhere break the strip.
    for (int64_t k = 0; k + 64 < n; k += 40000)
        std::swap_ranges(mesh.begin() + k, mesh.begin() + k + 32, mesh.end() - 64 - k % 1000);
    return mesh;
}

std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets)
{
    return BinaryStl(header, facets, uint32_t(facets.size()));
}

const StlFacet kTriangle = {{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};

// The lines ReferenceWeld prints for one facet with three vertices: 3 * 12 = 36 bytes of vertices
// and 24 for the facet.
std::string TriangleStatistics()
{
    return "\nFacets 1, STL memory 50\nVertices 3, Indexes 1; memory 36+24 = 60";
}

std::string TrianglePackTail(const std::string& output)
{
    // Header, 3 vertex records, one bitmap byte and a one-byte first record:
    // 156 bytes, 312.0% of the 50-byte record.
    return TriangleStatistics() + "\nAnalaizing..\rWriting file " + output + "\nflen 156 (312.0%)\nReading file " +
           output + "\nCompearing two STL:Ok";
}

// ---------------------------------------------------------------- packed files

std::string PackHeaderBytes(int32_t nFacets, int32_t nVertices, const int32_t width[3], const int32_t minDiff[3],
                            const std::string& text, int32_t method, const std::string& signature)
{
    // Negative differences are stored as two's complement, so -1 becomes four FF bytes. Behind the
    // signature come 12 bytes of numbers, 6 of widths, 12 of minDiff and 80 of text.
    std::string bytes = signature + Le32(uint32_t(method)) + Le32(uint32_t(nFacets)) + Le32(uint32_t(nVertices));
    for (int k = 0; k < 3; ++k)
        bytes += Le16(uint16_t(width[k]));
    for (int k = 0; k < 3; ++k)
        bytes += Le32(uint32_t(minDiff[k]));
    std::string field = text.substr(0, 80);
    field.resize(80, '\0');
    return bytes + field;
}

std::string EmptyZyp(const std::string& headerText)
{
    // No facets and no vertices: indexBits 1, widths 1, minDiff 0.
    const int32_t width[3] = {1, 1, 1};
    const int32_t minDiff[3] = {0, 0, 0};
    // The text is cut at its first zero byte; without one, find returns npos and substr takes the
    // whole string.
    return PackHeaderBytes(0, 0, width, minDiff, headerText.substr(0, headerText.find('\0')));
}

std::string TriangleZyp(const std::string& headerText)
{
    // Sorted vertices (0,0,0), (0,1,0), (1,0,0) make the facet (0, 2, 1):
    // d1 = 2, d2 = -1, one value each, so widths 1 (indexBits 2) and d0, which
    // has no value, width 1 and minDiff 0.
    const int32_t width[3] = {1, 1, 1};
    // Each packed value is the difference less its minimum: 2 - 2 and -1 - (-1) both give 0, which
    // is why the data bytes below are all zero.
    const int32_t minDiff[3] = {0, 2, -1};
    std::string bytes = PackHeaderBytes(1, 3, width, minDiff, headerText.substr(0, headerText.find('\0')));
    bytes += Le32(0) + Le32(0) + Le32(0);
    bytes += Le32(0) + Le32(0x3F800000) + Le32(0);
    bytes += Le32(0x3F800000) + Le32(0) + Le32(0);
    // Bitmap byte, then idx 0 in 2 bits and s1 = s2 = 0 in 1 bit each.
    return bytes + std::string(2, '\0');
}

// In the three data bytes, 0x02 has bit 1 set for facet 1, and 0x10 is the 2 << 3 of the first
// record.
std::string WorkedExampleZyp()
{
    const int32_t width[3] = {1, 2, 2};
    const int32_t minDiff[3] = {2, -1, 1};
    std::string bytes = PackHeaderBytes(2, 4, width, minDiff, " worked example\n");
    bytes += Le32(0) + Le32(0) + Le32(0);
    bytes += Le32(0) + Le32(0x3F800000) + Le32(0);
    bytes += Le32(0x3F800000) + Le32(0) + Le32(0);
    bytes += Le32(0) + Le32(0x3F800000) + Le32(0);
    // Facet 1 linked; first record 0 | 2 << 3; link record edge code 4, s2 = 1.
    return bytes + "\x02\x10\x14";
}

// ---------------------------------------------------------------- models

void FillModel(StlModel* m, const std::vector<Vertex>& vertices, const std::vector<Facet>& facets,
               const std::string& header)
{
    // The arrays come from malloc, as in ReferenceWeld. Pointers already in the model are
    // overwritten without being freed, so it must be empty.
    m->nVertex = int32_t(vertices.size());
    m->v = static_cast<Vertex*>(malloc(sizeof(Vertex) * vertices.size()));
    std::copy(vertices.begin(), vertices.end(), m->v);
    m->nFacet = int32_t(facets.size());
    m->f = static_cast<Facet*>(malloc(sizeof(Facet) * facets.size()));
    std::copy(facets.begin(), facets.end(), m->f);
    // A longer header is cut to the field and a shorter one is followed by zeros; one that fills
    // the field has no closing zero.
    memset(m->header, 0, sizeof m->header);
    memcpy(m->header, header.data(), std::min(header.size(), sizeof m->header));
}

// ---------------------------------------------------------------- corpus

fs::path CorpusDir()
{
    // ZYNTRAX_CORPUS names the folder when the corpus lies elsewhere.
    const char* chosen = std::getenv("ZYNTRAX_CORPUS");
    const fs::path dir = chosen != nullptr ? chosen : ZYNTRAX_CORPUS_DIR;
    // With an error code a missing folder counts as "not a directory" instead of throwing; the
    // empty path returned then tells callers that there is no corpus.
    std::error_code error;
    return fs::is_directory(dir, error) ? dir : fs::path();
}

bool IsSharedCorpus()
{
    const char* chosen = std::getenv("ZYNTRAX_CORPUS");
    // Paths are compared as written, so another spelling of the same folder counts as a different
    // corpus.
    return chosen == nullptr || fs::path(chosen) == fs::path(ZYNTRAX_CORPUS_DIR);
}

std::vector<fs::path> CorpusFiles()
{
    std::vector<fs::path> files;
    const fs::path dir = CorpusDir();
    if (dir.empty())
        return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The name is in lower case by now, so "A.STL" is taken as well; a file called just ".stl"
        // is not.
        if (entry.is_regular_file() && name.size() > 4 && name.compare(name.size() - 4, 4, ".stl") == 0)
            files.push_back(entry.path());
    }
    // Sorted so that tests go through the files in the same order on each run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace test
