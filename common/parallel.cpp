#include "common/parallel.h"

#include <new>
#include <optional>
#include <sched.h>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/temp_files.h"

int32_t AvailableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return int32_t(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int32_t(n) : 1;
}

int32_t ThreadsFor(int64_t work, int64_t minPerThread, int32_t threads)
{
    if (threads < 1)
        return 1;
    const int64_t worth = minPerThread > 0 ? work / minPerThread : threads;
    if (worth < 1)
        return 1;
    return worth < threads ? int32_t(worth) : threads;
}

void RunMembers(int32_t threads, void (*body)(void* context, Team& team, int32_t member), void* context)
{
    Team team;
    if (threads <= 1) {
        body(context, team, 0);
        return;
    }
    // The members wait until the team is formed, so that all know its size;
    // a member beyond it (the barrier could not be had) does nothing.
    std::atomic<bool> formed{false};
    std::vector<std::thread> helpers;
    // The members write to the console of the thread that starts them, and
    // list their temporary files with its watcher.
    ConsoleSink* const sink = CurrentConsole();
    TempFileWatcher* const watcher = CurrentTempFileWatcher();
    try {
        helpers.reserve(size_t(threads - 1));
        for (int32_t member = 1; member < threads; ++member)
            helpers.emplace_back([&, member] {
                const ScopedConsole console(sink);
                const ScopedTempFileWatcher watching(watcher);
                formed.wait(false);
                if (member < team.size)
                    body(context, team, member);
            });
    } catch (...) {
    }
    std::optional<std::barrier<>> barrier;
    try {
        barrier.emplace(int32_t(helpers.size()) + 1);
        team.size = int32_t(helpers.size()) + 1;
        team.barrier = &*barrier;
    } catch (...) {
        team.size = 1;
    }
    formed = true;
    formed.notify_all();
    body(context, team, 0);
    for (std::thread& helper : helpers)
        helper.join();
}
