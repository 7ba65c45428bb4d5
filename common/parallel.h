// Work spread over threads. The program has no settings: it uses as many
// threads as the CPUs it may run on, and every parallel step gives the same
// bytes with any number of threads (each splits its work into pieces whose
// results are joined in order). Nothing here allocates but the threads
// themselves and the counting of CPUs; a thread that cannot be started leaves
// its share to the others.
#pragma once

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>

// The CPUs this process may run on (sched_getaffinity, so taskset and
// container limits are obeyed), and no more than its cgroups' CPU quota
// allows; at least 1.
int32_t AvailableCpus();

// The CPU quota of cgroups: a group may use quota microseconds of CPU time
// every period microseconds, quota / period CPUs' worth, rounded up here.
// Each returns 0 when the text sets no limit (or cannot be read).
//   cgroup v2's cpu.max: "max 100000" or "150000 100000".
int32_t CpusOfCpuMax(const char* text);
//   cgroup v1's cpu.cfs_quota_us ("-1": none) and cpu.cfs_period_us.
int32_t CpusOfCfsQuota(const char* quota, const char* period);

// Reads the file at path into out (room bytes, NUL-terminated, cut short when
// longer); false when it cannot be read.
using ReadTextFile = bool (*)(void* context, const char* path, char* out, size_t room);

// The tightest CPU quota of this process's cgroups and all their ancestors,
// in CPUs (0: none), from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, with the cgroups' files read through read. Both cgroup
// versions are looked at; in v1 only the hierarchy with the cpu controller.
int32_t CgroupCpuLimit(const char* cgroups, const char* mountinfo, ReadTextFile read, void* context);

// Threads worth starting for work items of which each thread should get at
// least minPerThread: between 1 and threads.
int32_t ThreadsFor(int64_t work, int64_t minPerThread, int32_t threads);

// A team of threads that work in steps: every member runs the same function
// and calls Sync between steps, which returns when all have arrived.
struct Team {
    int32_t size = 1;
    std::barrier<>* barrier = nullptr;
    void Sync()
    {
        if (size > 1)
            barrier->arrive_and_wait();
    }
};

// Runs body(context, team, member) on a team of up to threads threads, the
// caller's as member 0; team.size says how many could be started.
void RunMembers(int32_t threads, void (*body)(void* context, Team& team, int32_t member), void* context);

// work(team, member) on a team of up to threads threads.
template <class Work>
void RunTeam(int32_t threads, const Work& work)
{
    RunMembers(
        threads, [](void* context, Team& team, int32_t member) { (*static_cast<const Work*>(context))(team, member); },
        const_cast<Work*>(&work));
}

// Runs task(t) for t = 0 .. nTasks - 1 on up to threads threads, each task
// exactly once, claimed one at a time so that uneven tasks balance out;
// returns when all are done. Tasks must not throw.
template <class Task>
void ParallelFor(int32_t threads, int64_t nTasks, const Task& task)
{
    if (threads <= 1 || nTasks <= 1) {
        for (int64_t t = 0; t < nTasks; ++t)
            task(t);
        return;
    }
    struct Claims {
        const Task* task;
        int64_t n;
        std::atomic<int64_t> next{0};
    } claims{&task, nTasks};
    RunMembers(
        threads < nTasks ? threads : int32_t(nTasks),
        [](void* context, Team&, int32_t) {
            auto* c = static_cast<Claims*>(context);
            for (int64_t t = c->next.fetch_add(1, std::memory_order_relaxed); t < c->n;
                 t = c->next.fetch_add(1, std::memory_order_relaxed))
                (*c->task)(t);
        },
        &claims);
}
