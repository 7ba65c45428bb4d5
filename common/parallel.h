// Work spread over threads. The program has no settings: it uses as many
// threads as the CPUs it may run on, and every parallel step gives the same
// bytes with any number of threads (each splits its work into pieces whose
// results are joined in order). Nothing here allocates but the threads
// themselves; a thread that cannot be started leaves its share to the others.
#pragma once

#include <atomic>
#include <barrier>
#include <cstdint>

// The CPUs this process may run on (sched_getaffinity, so taskset and
// container limits are obeyed); at least 1.
int32_t AvailableCpus();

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
