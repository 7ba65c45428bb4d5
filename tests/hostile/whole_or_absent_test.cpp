// Outputs appear whole or not at all, failures say so, and nothing an input
// holds makes the memory grow beyond reason: runs of the built program cut
// short by signals, full disks and closed pipes; two runs writing one name at
// once; standard streams closed or pointing at the output; inputs that are
// not files; read errors; words and counts far beyond any mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <functional>
#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

std::string Program()
{
    return Quoted(test::kProgram);
}

// The temporary files a run leaves: its output's, or the ASCII reader's.
std::vector<std::string> TempFilesIn(const test::fs::path& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : test::FilesIn(dir))
        if (name.rfind(".zyntrax-", 0) == 0 || name.rfind("$TMPSTL.", 0) == 0)
            found.push_back(name);
    return found;
}

// The temporary files a run holds open in dir, as /proc/PID/fd/N paths:
// named ones, and unnamed ones, which /proc shows as "#<inode> (deleted)".
std::vector<std::string> TempFilesOpenBy(pid_t pid, const test::fs::path& dir)
{
    std::vector<std::string> found;
    const std::string prefix = test::fs::canonical(dir).string() + "/";
    std::error_code error;
    test::fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && entry != test::fs::directory_iterator(); entry.increment(error)) {
        char target[4096];
        const ssize_t n = readlink(entry->path().c_str(), target, sizeof target - 1);
        const std::string to(target, size_t(std::max<ssize_t>(n, 0)));
        if (to.rfind(prefix, 0) != 0)
            continue;
        const std::string name = to.substr(prefix.size());
        if (name.rfind(".zyntrax-", 0) == 0 || name.rfind("$TMPSTL.", 0) == 0 || name.rfind("#", 0) == 0)
            found.push_back(entry->path().string());
    }
    return found;
}

// Waits until the run holds a temporary file in dir open (it is writing), at
// most a few seconds; each one is private (0600) while it is written.
bool WaitForTempFile(const test::fs::path& dir, pid_t pid)
{
    for (int tries = 0; tries < 5000; ++tries) {
        const std::vector<std::string> open = TempFilesOpenBy(pid, dir);
        if (!open.empty()) {
            for (const std::string& file : open) {
                struct stat info;
                if (stat(file.c_str(), &info) == 0) {
                    EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
                }
            }
            return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the run ended before it wrote its output";
            return false;
        }
        usleep(1000);
    }
    return false;
}

// Unnamed temporary files, or named ones (the unnamed refused by a preloaded
// shim, as on a file system without them; not where a sanitizer's own
// interceptors come first).
enum class Temps { kUnnamed, kNamed };

bool ShimWorks()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

pid_t StartWith(Temps temps, const test::fs::path& dir, const std::vector<std::string>& args)
{
    if (temps == Temps::kNamed)
        setenv("LD_PRELOAD", ZYNTRAX_NO_TMPFILE_SHIM, 1);
    const pid_t pid = test::StartProgram(dir, args, dir / "out.txt");
    unsetenv("LD_PRELOAD");
    return pid;
}

// Signals that end a run, each to be cleaned up after; SIGKILL cannot be,
// and leaves nothing only where the temporary files are unnamed.
std::vector<int> EndingSignals(Temps temps)
{
    if (temps == Temps::kNamed)
        return {SIGTERM, SIGQUIT, SIGKILL};
    return {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGKILL};
}

// A mesh large enough to be caught while its output is being written.
std::string LargeStl()
{
    static const std::string bytes = test::BinaryStl("large", test::BusyMesh(1500000, 9));
    return bytes;
}

const std::string kOld = "an earlier output, to be left as it is";

// Runs "zyntrax input" on bytes beside an earlier output and ends it by each
// signal once its temporary output exists: the run ends by the signal, the
// earlier output is as it was, and the folder holds only the input, the
// output and the log (after SIGKILL too where temporary files are unnamed).
void ExpectSignalsLeaveTheOutput(const std::string& input, const std::string& bytes, const std::string& output)
{
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGXCPU would dump one
    for (Temps temps : {Temps::kUnnamed, Temps::kNamed}) {
        if (temps == Temps::kNamed && !ShimWorks())
            continue;
        for (int signal : EndingSignals(temps)) {
            SCOPED_TRACE(std::string(temps == Temps::kNamed ? "named, " : "unnamed, ") + strsignal(signal));
            test::ScratchDir dir;
            test::WriteFileBytes(dir / input, bytes);
            test::WriteFileBytes(dir / output, kOld);
            const pid_t pid = StartWith(temps, dir.path(), {input});
            ASSERT_TRUE(WaitForTempFile(dir.path(), pid));
            kill(pid, signal);
            const test::Ended ended = test::WaitEnded(pid);
            EXPECT_TRUE(ended.Signalled(signal)) << "status " << ended.status;
            EXPECT_EQ(test::ReadFileBytes(dir / output), kOld);
            if (signal != SIGKILL || temps == Temps::kUnnamed) {
                const std::vector<std::string> left = {input, output, "out.txt"};
                std::vector<std::string> sorted = left;
                std::sort(sorted.begin(), sorted.end());
                EXPECT_EQ(test::FilesIn(dir.path()), sorted);
            }
        }
    }
}

}  // namespace

// Every signal that ends a run ends a pack mid-write: the output name still
// holds the earlier file, no temporary file is left, and the run ends by the
// signal.
TEST(WholeOrAbsent, SignalsDuringAPack)
{
    ExpectSignalsLeaveTheOutput("big.stl", LargeStl(), "big.zyp");
}

namespace {

// Runs the program in dir with standard output a pipe whose reading end is
// closed before it starts (a reader that stopped early), standard error into
// err.txt. Returns its exit code.
int RunIntoAClosedPipe(const test::fs::path& dir, const std::vector<std::string>& args)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(125);
        std::vector<char*> argv = {const_cast<char*>(test::kProgram)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(test::kProgram, argv.data());
        _exit(126);
    }
    close(ends[1]);
    return test::WaitProgram(pid);
}

}  // namespace

// A report read by a program that stops early does not cost the work: the
// pack and the unpack finish, their outputs are those of a normal run, and
// the run says on standard error that its report was cut short (exit 1).
TEST(WholeOrAbsent, ClosedPipe)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "big.stl", LargeStl());
    ASSERT_EQ(test::RunProgram(dir.path(), {"big.stl", "normal.zyp"}).exitCode, 0);
    ASSERT_EQ(test::RunProgram(dir.path(), {"normal.zyp", "normal.stl"}).exitCode, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"big.stl", "big.zyp"}, std::vector<std::string>{"normal.zyp", "big-unpacked.stl"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(RunIntoAClosedPipe(dir.path(), args), 1);
        EXPECT_EQ(test::ReadFileBytes(dir / "err.txt"), "zyntrax: write error on standard output: Broken pipe\n");
    }
    EXPECT_TRUE(test::ReadFileBytes(dir / "big.zyp") == test::ReadFileBytes(dir / "normal.zyp"));
    EXPECT_TRUE(test::ReadFileBytes(dir / "big-unpacked.stl") == test::ReadFileBytes(dir / "normal.stl"));
    EXPECT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{});
}

namespace {

// A run whose output lies on a disk that fills (a small tmpfs, where one can
// be mounted): "Write error" at the end of the console text, exit 1, and the
// earlier file and the folder as they were. `prepare` writes the input into
// the scratch folder.
void ExpectAFullDiskLeavesTheOutput(const std::function<void(const test::ScratchDir&)>& prepare,
                                    const std::vector<std::string>& args, const std::string& tail)
{
    test::ScratchDir dir;
    test::fs::create_directory(dir / "small");
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    prepare(dir);
    if (testing::Test::HasFatalFailure())
        return;
    const std::string output = args.back();
    test::WriteFileBytes(dir / output, kOld);
    const test::RunResult run = test::RunProgram(dir.path(), args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail);
    EXPECT_EQ(test::ReadFileBytes(dir / output), kOld);
    EXPECT_EQ(test::FilesIn(dir / "small"),
              std::vector<std::string>{test::fs::path(output).filename().string()});
    umount((dir / "small").c_str());
}

}  // namespace

TEST(WholeOrAbsent, FullDisk)
{
    ExpectAFullDiskLeavesTheOutput(
        [](const test::ScratchDir& dir) {
            test::WriteFileBytes(dir / "m.stl", test::BinaryStl("mesh", test::BusyMesh(300000, 4)));
        },
        {"m.stl", "small/m.zyp"}, "\nWrite errorsmall/m.zyp");
}

TEST(WholeOrAbsent, UnpackOntoAFullDisk)
{
    ExpectAFullDiskLeavesTheOutput(
        [](const test::ScratchDir& dir) {
            test::WriteFileBytes(dir / "m.stl", test::BinaryStl("mesh", test::BusyMesh(100000, 4)));
            ASSERT_EQ(test::RunProgram(dir.path(), {"m.stl"}).exitCode, 0);
        },
        {"m.zyp", "small/m.stl"}, "\nWrite STL: \nWrite errorsmall/m.stl");
}

// Two runs packing two meshes to one name at once: each round leaves exactly
// one run's complete output.
TEST(WholeOrAbsent, TwoRunsWritingOneName)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "a.stl", test::BinaryStl("a", test::BusyMesh(60000, 1)));
    test::WriteFileBytes(dir / "b.stl", test::BinaryStl("b", test::BusyMesh(60000, 2)));
    ASSERT_EQ(test::RunProgram(dir.path(), {"a.stl", "a.zyp"}).exitCode, 0);
    ASSERT_EQ(test::RunProgram(dir.path(), {"b.stl", "b.zyp"}).exitCode, 0);
    const std::string a = test::ReadFileBytes(dir / "a.zyp");
    const std::string b = test::ReadFileBytes(dir / "b.zyp");
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const pid_t first = test::StartProgram(dir.path(), {"a.stl", "out.zyp"}, dir / "a.txt");
        const pid_t second = test::StartProgram(dir.path(), {"b.stl", "out.zyp"}, dir / "b.txt");
        EXPECT_EQ(test::WaitProgram(first), 0);
        EXPECT_EQ(test::WaitProgram(second), 0);
        const std::string out = test::ReadFileBytes(dir / "out.zyp");
        EXPECT_TRUE(out == a || out == b) << out.size() << " bytes";
        ASSERT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{});
    }
}

// With standard output closed, the output file does not take its place: the
// packed file is that of a normal run.
TEST(WholeOrAbsent, ClosedStandardOutput)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "t.stl", test::BinaryStl("", {test::kTriangle}));
    ASSERT_EQ(test::RunProgram(dir.path(), {"t.stl", "normal.zyp"}).exitCode, 0);
    const test::Ended ended = test::RunShell(dir.path(), Program() + " t.stl closed.zyp >&-");
    EXPECT_TRUE(ended.Exited(0));
    EXPECT_EQ(test::ReadFileBytes(dir / "closed.zyp"), test::ReadFileBytes(dir / "normal.zyp"));
}

// An output that is standard output is refused, as an output that is the
// input is.
TEST(WholeOrAbsent, OutputThatIsStandardOutput)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "t.stl", test::BinaryStl("", {test::kTriangle}));
    const test::Ended ended = test::RunShell(dir.path(), Program() + " t.stl /dev/stdout > out.txt");
    EXPECT_TRUE(ended.Exited(1));
    EXPECT_EQ(test::ReadFileBytes(dir / "out.txt"),
              std::string(test::kBanner) + "\nOutput file is the standard output: /dev/stdout");
}

// A report that cannot be written fails the run, with a line on standard
// error.
TEST(WholeOrAbsent, StandardOutputOnAFullDisk)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "t.stl", test::BinaryStl("", {test::kTriangle}));
    const test::Ended ended = test::RunShell(dir.path(), Program() + " t.stl > /dev/full 2> err.txt");
    EXPECT_TRUE(ended.Exited(1));
    EXPECT_EQ(test::ReadFileBytes(dir / "err.txt"),
              "zyntrax: write error on standard output: No space left on device\n");
}

// Inputs that are not regular files are refused in both modes before
// anything is read or written; so is a pack output that is a FIFO (the
// self-check could never read it back).
TEST(WholeOrAbsent, NotRegularFiles)
{
    test::ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.stl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.zyp").c_str(), 0600), 0);
    test::fs::create_symlink("/dev/zero", dir / "zero.stl");
    test::fs::create_symlink("/dev/urandom", dir / "random.zyp");
    test::WriteFileBytes(dir / "t.stl", test::BinaryStl("", {test::kTriangle}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"fifo.stl"}, "\nInput file is a pipe, not a regular file: fifo.stl"},
        {{"fifo.zyp", "x.stl"}, "\nInput file is a pipe, not a regular file: fifo.zyp"},
        {{"zero.stl"}, "\nInput file is a device, not a regular file: zero.stl"},
        {{"random.zyp", "x.stl"}, "\nInput file is a device, not a regular file: random.zyp"},
        {{"t.stl", "fifo.zyp"}, "\nOutput file is a pipe, not a regular file: fifo.zyp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const test::RunResult run = test::RunProgram(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, std::string(test::kBanner) + c.message);
    }
    EXPECT_EQ(test::FilesIn(dir.path()),
              (std::vector<std::string>{"fifo.stl", "fifo.zyp", "random.zyp", "t.stl", "zero.stl"}));
}

// With two names, the second must not name a file of the kind being read:
// zyntrax *.stl in a folder of a.stl and b.stl would pack a.stl over b.stl.
TEST(WholeOrAbsent, SecondNameOfTheKindBeingRead)
{
    test::ScratchDir dir;
    const std::string stl = test::BinaryStl("", {test::kTriangle});
    const std::string zyp = test::WorkedExampleZyp();
    test::WriteFileBytes(dir / "a.stl", stl);
    test::WriteFileBytes(dir / "b.STL", stl);
    test::WriteFileBytes(dir / "a.zyp", zyp);
    test::WriteFileBytes(dir / "b.zyp", zyp);
    const test::RunResult pack = test::RunProgram(dir.path(), {"a.stl", "b.STL"});
    EXPECT_EQ(pack.exitCode, 1);
    EXPECT_EQ(pack.out, std::string(test::kBanner) + "\nPacked data is not written to an STL name: b.STL");
    const test::RunResult unpack = test::RunProgram(dir.path(), {"a.zyp", "b.zyp"});
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_EQ(unpack.out, std::string(test::kBanner) + "\nSTL data is not written to a ZYP name: b.zyp");
    EXPECT_EQ(test::ReadFileBytes(dir / "b.STL"), stl);
    EXPECT_EQ(test::ReadFileBytes(dir / "b.zyp"), zyp);
    EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"a.stl", "a.zyp", "b.STL", "b.zyp"}));
}

// An unpack cut short leaves the earlier STL file as it was, and no
// temporary file but after SIGKILL.
TEST(WholeOrAbsent, SignalsDuringAnUnpack)
{
    test::ScratchDir source;
    test::WriteFileBytes(source / "big.stl", test::BinaryStl("large", test::BusyMesh(3000000, 8)));
    ASSERT_EQ(test::RunProgram(source.path(), {"big.stl"}).exitCode, 0);
    ExpectSignalsLeaveTheOutput("big.zyp", test::ReadFileBytes(source / "big.zyp"), "big.stl");
}

// A signal while an ASCII file is converted removes the reader's
// temporary file too, named or not.
TEST(WholeOrAbsent, SignalDuringTheAsciiConversion)
{
    test::ScratchDir dir;
    std::string text = "solid big\n";
    for (int i = 0; i < 600000; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) + " 0 0\nvertex " + std::to_string(i) +
                " 1 0\nvertex " + std::to_string(i + 1) + " 0 0\nendloop\nendfacet\n";
    test::WriteFileBytes(dir / "big.stl", text + "endsolid big\n");
    for (Temps temps : {Temps::kUnnamed, Temps::kNamed}) {
        if (temps == Temps::kNamed && !ShimWorks())
            continue;
        SCOPED_TRACE(temps == Temps::kNamed ? "named" : "unnamed");
        const pid_t pid = StartWith(temps, dir.path(), {"big.stl"});
        ASSERT_TRUE(WaitForTempFile(dir.path(), pid));
        kill(pid, SIGTERM);
        EXPECT_TRUE(test::WaitEnded(pid).Signalled(SIGTERM));
        EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"big.stl", "out.txt"}));
    }
}

// A read that fails is a read error, not the end of the file: binary
// records, the ASCII text and the packed file. (The errors are injected with
// strace.)
TEST(WholeOrAbsent, ReadErrors)
{
    if (test::RunShell(".", "command -v strace > /dev/null").status != 0)
        GTEST_SKIP() << "strace is missing";
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "b.stl", test::BinaryStl("b", test::BusyMesh(200000, 6)));
    std::string text = "solid t\n";
    for (int i = 0; i < 20000; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) +
                " 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n";
    test::WriteFileBytes(dir / "t.stl", text + "endsolid t\n");
    ASSERT_EQ(test::RunProgram(dir.path(), {"b.stl", "b.zyp"}).exitCode, 0);
    // Only the reads of the input count (-P), from its nth read on.
    struct Case {
        const char* what;
        std::string input;
        std::string args;
        int nth;
        std::string tail;
    };
    const Case cases[] = {
        {"binary records", "b.stl", "b.stl out.zyp", 2, "\nRead errorb.stl"},
        {"ASCII text", "t.stl", "t.stl out.zyp", 4, "\nRead errort.stl"},
        {"packed file", "b.zyp", "b.zyp out.stl", 1, "\nRead errorb.zyp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string when = ":error=EIO:when=" + std::to_string(c.nth) + "+";
        const test::Ended ended =
            // LeakSanitizer cannot run under strace.
            test::RunShell(dir.path(), "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o /dev/null -P " + c.input + " -e inject=read" + when +
                                           " -e inject=pread64" + when + " " + Program() + " " + c.args +
                                           " > out.txt 2> /dev/null");
        EXPECT_TRUE(ended.Exited(1)) << "status " << ended.status;
        const std::string out = test::ReadFileBytes(dir / "out.txt");
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.tail.size())), c.tail) << out;
        EXPECT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{});
    }
}

// Memory follows what the input holds, not what it claims or how long its
// words are: a word of 1 GiB (shown by its first MiB), 3 GiB of zero bytes
// in a sparse file, a count of 2^31 - 1.
TEST(WholeOrAbsent, MemoryBoundedByTheInput)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory counts in the peak";
#else
    test::ScratchDir dir;
    {
        FILE* word = fopen((dir / "word.stl").c_str(), "wb");
        ASSERT_NE(word, nullptr);
        // The word stands where "facet" should, so the message shows it.
        fputs("solid w\n", word);
        const std::string block(1 << 20, 'w');
        for (int k = 0; k < 1024; ++k)
            fwrite(block.data(), 1, block.size(), word);
        fputs(" normal 0 0 1\n", word);
        fclose(word);
    }
    test::WriteFileBytes(dir / "zeros.stl", "solid x\n");
    ASSERT_EQ(truncate((dir / "zeros.stl").c_str(), off_t(3) << 30), 0);
    test::WriteFileBytes(dir / "count.stl",
                         test::BinaryStl("", {test::kTriangle, test::kTriangle}, 0x7FFFFFFFu));
    struct Case {
        const char* file;
        long limitKb;
        int exitCode;
        std::string tail;
    };
    const Case cases[] = {
        {"word.stl", 100 * 1024, 1, "\nError in file word.stl >" + std::string(1 << 20, 'w') + "<"},
        {"zeros.stl", 100 * 1024, 1, "\nError in file zeros.stl ><"},
        {"count.stl", 1024 * 1024, 0, "\nCompearing two STL:Ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const test::Ended ended = test::RunShell(dir.path(), Quoted(ZYNTRAX_PEAK_MEMORY) + " " + Program() + " " +
                                                                 c.file + " out.zyp > out.txt 2> peak.txt");
        EXPECT_TRUE(ended.Exited(c.exitCode)) << "status " << ended.status;
        EXPECT_LT(atol(test::ReadFileBytes(dir / "peak.txt").c_str()), c.limitKb);
        const std::string out = test::ReadFileBytes(dir / "out.txt");
        EXPECT_TRUE(out.size() >= c.tail.size() && out.compare(out.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
            << out.substr(out.size() - std::min<size_t>(out.size(), 200));
    }
#endif
}

// Memory that runs out at any allocation of a run ends it with "Can't
// allocate memory" (or lets it succeed), never with an abort, and leaves no
// temporary file: every allocation of an ASCII pack, a binary pack and an
// unpack fails in turn (through a preloaded shim).
TEST(WholeOrAbsent, EveryAllocationFailing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded allocator and the sanitizers do not mix";
#else
    test::ScratchDir dir;
    std::string text = "solid t\n";
    for (int i = 0; i < 300; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) +
                " 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n";
    test::WriteFileBytes(dir / "t.stl", text + "endsolid t\n");
    test::WriteFileBytes(dir / "b.stl", test::BinaryStl("b", test::BusyMesh(2000, 6)));
    ASSERT_EQ(test::RunProgram(dir.path(), {"b.stl", "b.zyp"}).exitCode, 0);
    const std::string shim = "LD_PRELOAD=" + Quoted(ZYNTRAX_FAIL_ALLOC_SHIM) + " ";
    for (const char* args : {"t.stl out.zyp", "b.stl out.zyp", "b.zyp out.stl"}) {
        SCOPED_TRACE(args);
        test::RunShell(dir.path(), "ZYNTRAX_COUNT_ALLOCATIONS=1 " + shim + Program() + " " + args +
                                       " > /dev/null 2> count.txt");
        const long count = atol(test::ReadFileBytes(dir / "count.txt").substr(12).c_str());
        ASSERT_GT(count, 0);
        for (long n = 1; n <= count + 2; ++n) {
            SCOPED_TRACE(n);
            const test::Ended ended = test::RunShell(
                dir.path(), "ZYNTRAX_FAIL_ALLOCATION=" + std::to_string(n) + " " + shim + Program() + " " + args +
                                " > out.txt 2> err.txt");
            const std::string out = test::ReadFileBytes(dir / "out.txt");
            const bool ok = ended.Exited(0);
            const bool noMemory = (ended.Exited(1) || ended.Exited(5)) && out.size() >= 22 &&
                                  out.compare(out.size() - 22, 22, "\nCan't allocate memory") == 0;
            EXPECT_TRUE(ok || noMemory) << "status " << ended.status << ": " << out;
            EXPECT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{});
            test::fs::remove(dir / "out.zyp");
            test::fs::remove(dir / "out.stl");
        }
    }
#endif
}
