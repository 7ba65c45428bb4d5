// Temporary files and their watcher: a file belongs to its owner and is gone
// with it; every name made under a watcher, from many threads at once, is
// listed with it, so that the signal's thread removes them all; the threads
// a call starts take the watcher of the thread that starts them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/parallel.h"
#include "common/temp_files.h"
#include "tests/support/test_support.h"

TEST(TempFiles, GoneWithTheirOwner)
{
    test::ScratchDir dir;
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (bool allowUnnamed : {false, true}) {
        {
            TempFile file;
            ASSERT_TRUE(file.Create(folder, ".t-", ".tmp", allowUnnamed));
            ASSERT_EQ(fputs("data", file.File()), 1);
            ASSERT_EQ(fflush(file.File()), 0);
            EXPECT_EQ(test::ReadFileBytes(file.OpenPath(dir.path().string())), "data");
            if (!allowUnnamed) {
                EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{file.Name()});
            }
        }
        EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{});
    }
    TempFile placed;
    ASSERT_TRUE(placed.Create(folder, ".t-", ".tmp", true));
    ASSERT_EQ(fputs("whole", placed.File()), 1);
    ASSERT_EQ(fflush(placed.File()), 0);
    ASSERT_TRUE(placed.RenameOnto("out.bin"));
    EXPECT_TRUE(placed.Close());
    placed.Discard();
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(test::ReadFileBytes(dir / "out.bin"), "whole");
    close(folder);
}

// In a child process, as the program's signal thread would: 8 threads make
// 25 named files each under one watcher, then every listed file is removed.
TEST(TempFiles, TheWatcherListsEveryName)
{
    test::ScratchDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        auto* watcher = new TempFileWatcher;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                const ScopedTempFileWatcher watching(watcher);
                for (int k = 0; k < 25; ++k)
                    if (!(new TempFile)->Create(folder, ".t-", ".tmp", false))
                        _exit(3);
            });
        for (std::thread& thread : threads)
            thread.join();
        if (test::FilesIn(dir.path()).size() != 200)
            _exit(4);
        watcher->RemoveAllAndHold();
        _exit(test::FilesIn(dir.path()).empty() ? 0 : 5);
    }
    EXPECT_EQ(test::WaitProgram(pid), 0);
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{});
}

TEST(TempFiles, TeamsTakeTheWatcherOfTheirStarter)
{
    TempFileWatcher watcher;
    const ScopedTempFileWatcher watching(&watcher);
    std::vector<TempFileWatcher*> seen(4, nullptr);
    int32_t size = 0;
    RunTeam(4, [&](Team& team, int32_t member) {
        seen[size_t(member)] = CurrentTempFileWatcher();
        if (member == 0)
            size = team.size;
    });
    for (int32_t member = 0; member < size; ++member)
        EXPECT_EQ(seen[size_t(member)], &watcher) << member;
}
