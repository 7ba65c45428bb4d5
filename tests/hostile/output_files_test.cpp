// Outputs that nobody else can steer: a link planted at the output name is
// replaced, never followed; modes come from the input and never carry
// setuid or setgid; the data is synced before the rename and the folder
// after it; a file size limit ends the run as a write error. Runs of the
// built program.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::string Program()
{
    return "'" + std::string(test::kProgram) + "'";
}

// A second user to plant links and files as, when the tests run as root:
// made here once (useradd) when it is missing. -1 when there is none.
uid_t OtherUser()
{
    const char kName[] = "zyntrax-planter";
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (const passwd* user = getpwnam(kName))
            return user->pw_uid;
        test::RunShell(".", std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kName +
                                " > /dev/null 2>&1");
        usleep(100000);  // another test may be adding it at once
    }
    return uid_t(-1);
}

// Who plants: another user when the tests run as root (the case of a shared
// sticky folder such as /tmp), else the runner itself.
struct Planter {
    bool asOther = false;
    uid_t uid = 0;
};

Planter PlanterForTheRun()
{
    if (geteuid() != 0)
        return {false, geteuid()};
    const uid_t other = OtherUser();
    return {other != uid_t(-1), other};
}

std::string Facets(int n, uint32_t seed)
{
    return test::BinaryStl("mesh", test::BusyMesh(n, seed));
}

// The files a normal run makes: m.zyp from m.stl, and m.stl back from it.
struct Normal {
    std::string stl, zyp, unpacked;
};

Normal NormalRun(const std::string& stl)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.stl", stl);
    EXPECT_EQ(test::RunProgram(dir.path(), {"m.stl"}).exitCode, 0);
    EXPECT_EQ(test::RunProgram(dir.path(), {"m.zyp", "back.stl"}).exitCode, 0);
    return {stl, test::ReadFileBytes(dir / "m.zyp"), test::ReadFileBytes(dir / "back.stl")};
}

bool IsRegularFile(const test::fs::path& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The runs of the tables: the default and a named output, in both modes.
struct RunCase {
    const char* what;
    std::vector<std::string> args;  // the input first, the output name last
    std::string input;              // which file of Normal it reads: "stl" or "zyp"
    std::string output;
    bool packs;
};

const RunCase kRuns[] = {
    {"pack, default name", {"m.stl"}, "stl", "m.zyp", true},
    {"pack, named", {"m.stl", "out.zyp"}, "stl", "out.zyp", true},
    {"unpack, default name", {"m.zyp"}, "zyp", "m.stl", false},
    {"unpack, named", {"m.zyp", "out.stl"}, "zyp", "out.stl", false},
};

}  // namespace

// A link at the output name (to a file, dangling, to a device), planted in a
// shared sticky folder: the run replaces the link by its new regular file,
// the file it pointed to is left byte for byte, a dangling one's target is
// not created, and the device is not written.
TEST(OutputFiles, PlantedLinksAreReplaced)
{
    const Planter planter = PlanterForTheRun();
    if (geteuid() == 0 && !planter.asOther)
        GTEST_SKIP() << "no second user to plant the links (useradd failed)";
    const Normal normal = NormalRun(Facets(3000, 3));
    const std::string kSecret = "root's own file, not to be touched\n";
    struct Link {
        const char* what;
        std::string to;  // relative to the shared folder
    };
    const Link links[] = {
        {"to a file", "../private/secret.conf"},
        {"dangling", "../private/absent.conf"},
        {"to a device", "/dev/null"},
    };
    for (const RunCase& run : kRuns)
        for (const Link& link : links) {
            SCOPED_TRACE(std::string(run.what) + ", " + link.what);
            test::ScratchDir dir;
            test::fs::create_directory(dir / "private");
            test::WriteFileBytes(dir / "private/secret.conf", kSecret);
            test::fs::create_directory(dir / "shared");
            ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
            const test::fs::path shared = dir / "shared";
            test::WriteFileBytes(shared / ("m." + run.input), run.input == "stl" ? normal.stl : normal.zyp);
            test::fs::create_symlink(link.to, shared / run.output);
            ASSERT_EQ(lchown((shared / run.output).c_str(), planter.uid, planter.uid), 0);
            const test::RunResult result = test::RunProgram(shared, run.args);
            EXPECT_EQ(result.exitCode, 0) << result.out;
            EXPECT_EQ(test::ReadFileBytes(dir / "private/secret.conf"), kSecret);
            EXPECT_EQ(test::FilesIn(dir / "private"), std::vector<std::string>{"secret.conf"});
            EXPECT_TRUE(IsRegularFile(shared / run.output));
            EXPECT_TRUE(test::ReadFileBytes(shared / run.output) == (run.packs ? normal.zyp : normal.unpacked));
            struct stat device;
            ASSERT_EQ(stat("/dev/null", &device), 0);
            EXPECT_TRUE(S_ISCHR(device.st_mode));
            std::vector<std::string> left = {"m." + run.input, run.output};
            std::sort(left.begin(), left.end());
            EXPECT_EQ(test::FilesIn(shared), left);
        }
}

// A device named directly is written in place by an unpack (a pack's
// self-check could not read it back, and is refused).
TEST(OutputFiles, ADeviceNamedDirectly)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.zyp", test::WorkedExampleZyp());
    test::WriteFileBytes(dir / "m.stl", test::BinaryStl("", {test::kTriangle}));
    const test::RunResult unpack = test::RunProgram(dir.path(), {"m.zyp", "/dev/null"});
    EXPECT_EQ(unpack.exitCode, 0) << unpack.out;
    const test::RunResult pack = test::RunProgram(dir.path(), {"m.stl", "/dev/null"});
    EXPECT_EQ(pack.exitCode, 1);
    EXPECT_EQ(pack.out, std::string(test::kBanner) + "\nOutput file is a device, not a regular file: /dev/null");
    EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"m.stl", "m.zyp"}));
}

// The permission bits of an output, in both modes: a new one has the
// input's less the umask, never setuid, setgid or sticky; a file replaced
// keeps its own only when it is the runner's (less those three), and one
// planted by another user counts as new.
TEST(OutputFiles, Modes)
{
    const Planter planter = PlanterForTheRun();
    const Normal normal = NormalRun(Facets(500, 5));
    struct Case {
        const char* what;
        unsigned inputMode;
        const char* umask;
        int earlier;          // mode of a file at the output name; -1 for none
        bool earlierOthers;   // that file is the second user's
        unsigned expected;
    };
    const Case cases[] = {
        {"new, 0600 input", 0600, "022", -1, false, 0600},
        {"new, 0666 input, umask 022", 0666, "022", -1, false, 0644},
        {"new, 0644 input, umask 077", 0644, "077", -1, false, 0600},
        {"new, 06755 input", 06755, "022", -1, false, 0755},
        {"own 0640 replaced", 0644, "077", 0640, false, 0640},
        {"own 04777 replaced", 0644, "022", 04777, false, 0777},
        {"other's 04777 replaced", 0600, "022", 04777, true, 0600},
        {"other's 0666 replaced", 0644, "022", 0666, true, 0644},
    };
    for (const RunCase& run : kRuns)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(run.what) + ", " + c.what);
            if (c.earlierOthers && !planter.asOther)
                continue;  // no second user (not root, or useradd failed)
            test::ScratchDir dir;
            const test::fs::path input = dir / ("m." + run.input);
            test::WriteFileBytes(input, run.input == "stl" ? normal.stl : normal.zyp);
            ASSERT_EQ(chmod(input.c_str(), c.inputMode), 0);
            if (c.earlier >= 0) {
                test::WriteFileBytes(dir / run.output, "earlier");
                if (c.earlierOthers) {
                    ASSERT_EQ(chown((dir / run.output).c_str(), planter.uid, planter.uid), 0);
                }
                ASSERT_EQ(chmod((dir / run.output).c_str(), mode_t(c.earlier)), 0);
            }
            std::string args;
            for (const std::string& arg : run.args)
                args += " " + arg;
            const test::Ended ended =
                test::RunShell(dir.path(), std::string("umask ") + c.umask + "; " + Program() + args + " > out.txt");
            EXPECT_TRUE(ended.Exited(0)) << test::ReadFileBytes(dir / "out.txt");
            struct stat info;
            ASSERT_EQ(lstat((dir / run.output).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.expected);
            EXPECT_EQ(info.st_uid, geteuid());
            EXPECT_TRUE(test::ReadFileBytes(dir / run.output) == (run.packs ? normal.zyp : normal.unpacked));
        }
}

namespace {

// What strace saw of a run, one call a line ("PID name(args) = result").
struct Call {
    std::string name, args, result;
};

std::vector<Call> TraceCalls(const test::fs::path& file)
{
    std::ifstream in(file);
    std::vector<Call> calls;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of("0123456789 ");
        const size_t open = line.find('(', start);
        const size_t equals = line.rfind(" = ");
        const size_t close = line.rfind(')', equals);
        if (start == std::string::npos || open == std::string::npos || equals == std::string::npos ||
            close == std::string::npos || close < open)
            continue;
        calls.push_back({line.substr(start, open - start), line.substr(open + 1, close - open - 1),
                         line.substr(line.find_first_not_of(' ', equals + 3))});
    }
    return calls;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// The complete temporary file is synced before it is renamed onto the
// output name, and the folder after: the output is on disk whole when the
// run ends, and a crash never leaves an empty or zero-filled file at the name.
TEST(OutputFiles, SyncedBeforeTheRenameAndTheFolderAfter)
{
    if (test::RunShell(".", "command -v strace > /dev/null").status != 0)
        GTEST_SKIP() << "strace is missing";
    const Normal normal = NormalRun(Facets(2000, 7));
    for (const RunCase& run : {kRuns[1], kRuns[3]}) {
        SCOPED_TRACE(run.what);
        test::ScratchDir dir;
        test::WriteFileBytes(dir / ("m." + run.input), run.input == "stl" ? normal.stl : normal.zyp);
        const test::Ended ended = test::RunShell(
            dir.path(), "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o trace.txt "
                        "-e trace=openat,fsync,fdatasync,linkat,rename,renameat,renameat2 " +
                            Program() + " " + run.args[0] + " " + run.args[1] + " > out.txt 2> /dev/null");
        ASSERT_TRUE(ended.Exited(0)) << test::ReadFileBytes(dir / "out.txt");
        const std::vector<Call> calls = TraceCalls(dir / "trace.txt");
        // The temporary output: opened in its folder (not AT_FDCWD, which the
        // ASCII reader's copy uses), unnamed or exclusively.
        std::string tempFd, folderFd;
        size_t syncedAt = calls.size(), renamedAt = calls.size(), folderSyncedAt = calls.size();
        for (size_t k = 0; k < calls.size(); ++k) {
            const Call& c = calls[k];
            const bool synced = (c.name == "fsync" || c.name == "fdatasync") && c.result == "0";
            if (c.name == "openat" && !Has(c.args, "AT_FDCWD") && (Has(c.args, "O_TMPFILE") || Has(c.args, "O_EXCL")))
                tempFd = c.result;
            else if (synced && !tempFd.empty() && c.args == tempFd && renamedAt == calls.size())
                syncedAt = std::min(syncedAt, k);
            else if (Has(c.name, "rename") && Has(c.args, "\".zyntrax-") && Has(c.args, "\"" + run.output + "\"")) {
                renamedAt = k;
                folderFd = c.args.substr(0, c.args.find(','));
            } else if (synced && renamedAt < k && c.args == folderFd)
                folderSyncedAt = std::min(folderSyncedAt, k);
        }
        ASSERT_FALSE(tempFd.empty()) << "the temporary output's open was not seen";
        EXPECT_LT(syncedAt, renamedAt) << "no sync of the temporary file before its rename";
        EXPECT_LT(renamedAt, calls.size()) << "no rename onto the output name";
        EXPECT_LT(folderSyncedAt, calls.size()) << "no sync of the folder after the rename";
        EXPECT_TRUE(test::ReadFileBytes(dir / run.output) == (run.packs ? normal.zyp : normal.unpacked));
    }
}

namespace {

// The runs of a test with unnamed temporary files, and where a preloaded
// shim can refuse them (not where a sanitizer's interceptors come first),
// with named ones as on a file system without them.
std::vector<std::string> TempKinds()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return {""};
#else
    return {"", "LD_PRELOAD='" ZYNTRAX_NO_TMPFILE_SHIM "' "};
#endif
}

}  // namespace

// Beyond the file size limit (ulimit -f), SIGXFSZ does not end the run: the
// write fails and is reported as a write error, exit 1, the earlier output
// is left as it was and no temporary file is left, named or not.
TEST(OutputFiles, FileSizeLimit)
{
    const Normal normal = NormalRun(Facets(20000, 11));
    ASSERT_GT(normal.zyp.size(), 100u * 1024);
    const std::string kEarlier = "an earlier output";
    for (const std::string& preload : TempKinds())
        for (const RunCase& run : {kRuns[1], kRuns[3]}) {
            SCOPED_TRACE(run.what + std::string(preload.empty() ? ", unnamed" : ", named"));
            test::ScratchDir dir;
            test::WriteFileBytes(dir / ("m." + run.input), run.input == "stl" ? normal.stl : normal.zyp);
            test::WriteFileBytes(dir / run.output, kEarlier);
            // 64 blocks of 1024 bytes; the console text is far shorter.
            const test::Ended ended = test::RunShell(dir.path(), "ulimit -f 64 && " + preload + Program() + " " +
                                                                     run.args[0] + " " + run.args[1] + " > out.txt");
            EXPECT_TRUE(ended.Exited(1)) << "status " << ended.status;
            const std::string out = test::ReadFileBytes(dir / "out.txt");
            const std::string tail = (run.packs ? "\nWrite error" : "\nWrite STL: \nWrite error") + run.output;
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
            EXPECT_EQ(test::ReadFileBytes(dir / run.output), kEarlier);
            std::vector<std::string> left = {"m." + run.input, "out.txt", run.output};
            std::sort(left.begin(), left.end());
            EXPECT_EQ(test::FilesIn(dir.path()), left);
        }
}

// A successful run leaves no temporary file either: an ASCII pack (the
// reader's copy and the output's file) and an unpack, named or not.
TEST(OutputFiles, NoTemporaryFileAfterASuccess)
{
    std::string text = "solid t\n";
    for (int i = 0; i < 500; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) +
                " 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n";
    for (const std::string& preload : TempKinds()) {
        SCOPED_TRACE(preload.empty() ? "unnamed" : "named");
        test::ScratchDir dir;
        test::WriteFileBytes(dir / "t.stl", text + "endsolid t\n");
        EXPECT_TRUE(test::RunShell(dir.path(), preload + Program() + " t.stl > out.txt").Exited(0));
        EXPECT_TRUE(test::RunShell(dir.path(), preload + Program() + " t.zyp back.stl > out.txt").Exited(0));
        EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"back.stl", "out.txt", "t.stl", "t.zyp"}));
    }
}
