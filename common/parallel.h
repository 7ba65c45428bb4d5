// Work spread over threads. The program has no settings: it uses as many
// threads as the CPUs it may run on, and every parallel step gives the same
// bytes with any number of threads (each splits its work into pieces whose
// results are joined in order).
#pragma once

#include <barrier>
#include <cstdint>
#include <functional>

// The CPUs this process may run on (sched_getaffinity, so taskset and
// container limits are obeyed); at least 1.
int32_t AvailableCpus();

// Threads worth starting for work items of which each thread should get at
// least minPerThread: between 1 and threads.
int32_t ThreadsFor(int64_t work, int64_t minPerThread, int32_t threads);

// Runs task(t) for t = 0 .. nTasks - 1 on up to threads threads (the caller's
// among them), each task exactly once, and returns when all are done. Tasks
// must not throw.
void ParallelFor(int32_t threads, int64_t nTasks, const std::function<void(int64_t task)>& task);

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

// Runs work(team, member) on a team of up to threads threads, the caller's
// as member 0; team.size says how many could be started.
void RunTeam(int32_t threads, const std::function<void(Team& team, int32_t member)>& work);
