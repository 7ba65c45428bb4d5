#include "common/parallel.h"

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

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

void ParallelFor(int32_t threads, int64_t nTasks, const std::function<void(int64_t task)>& task)
{
    if (nTasks <= 0)
        return;
    const int64_t n = threads < nTasks ? threads : nTasks;
    if (n <= 1) {
        for (int64_t t = 0; t < nTasks; ++t)
            task(t);
        return;
    }
    // Tasks are claimed one at a time, so uneven tasks balance out.
    std::atomic<int64_t> next{0};
    auto work = [&] {
        for (int64_t t = next.fetch_add(1, std::memory_order_relaxed); t < nTasks;
             t = next.fetch_add(1, std::memory_order_relaxed))
            task(t);
    };
    std::vector<std::thread> helpers;
    // A thread that cannot be started leaves its share to the others.
    try {
        helpers.reserve(size_t(n - 1));
        for (int64_t i = 1; i < n; ++i)
            helpers.emplace_back(work);
    } catch (...) {
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

void RunTeam(int32_t threads, const std::function<void(Team& team, int32_t member)>& work)
{
    Team team;
    if (threads <= 1) {
        work(team, 0);
        return;
    }
    // The members wait until the team is formed, so that all know its size.
    std::atomic<bool> formed{false};
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(size_t(threads - 1));
        for (int32_t member = 1; member < threads; ++member)
            helpers.emplace_back([&, member] {
                formed.wait(false);
                work(team, member);
            });
    } catch (...) {
    }
    team.size = int32_t(helpers.size()) + 1;
    std::barrier<> barrier(team.size);
    team.barrier = &barrier;
    formed = true;
    formed.notify_all();
    work(team, 0);
    for (std::thread& helper : helpers)
        helper.join();
}
