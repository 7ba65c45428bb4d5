#include "common/parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sched.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/temp_files.h"

// quota / period CPUs rounded up; 0 for no limit or a text that is not one.
static int32_t CpusOfQuota(const char* quotaText, const char* periodText)
{
    char* end = nullptr;
    const long long quota = strtoll(quotaText, &end, 10);
    if (end == quotaText || quota <= 0)
        return 0;
    const long long period = strtoll(periodText, &end, 10);
    if (end == periodText || period <= 0)
        return 0;
    const long long cpus = quota / period + (quota % period != 0);
    return cpus < INT32_MAX ? int32_t(cpus) : 0;
}

int32_t CpusOfCpuMax(const char* text)
{
    const char* space = strchr(text, ' ');
    return strncmp(text, "max", 3) == 0 || space == nullptr ? 0 : CpusOfQuota(text, space + 1);
}

int32_t CpusOfCfsQuota(const char* quota, const char* period)
{
    return CpusOfQuota(quota, period);
}

namespace {

// The n-th space-separated field of a line, or "" when it has fewer. No
// allocation: a container's mount table can have tens of thousands of lines,
// and every run reads it.
std::string_view Field(std::string_view line, size_t n)
{
    for (;;) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return {};
        line.remove_prefix(start);
        const size_t end = std::min(line.find(' '), line.size());
        if (n == 0)
            return line.substr(0, end);
        --n;
        line.remove_prefix(end);
    }
}

bool HasItem(std::string_view list, std::string_view item)
{
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (list.substr(at, comma - at) == item)
            return true;
        at = comma + 1;
    }
    return false;
}

// Calls visit(line) for every line of text.
template <class Visit>
void ForEachLine(std::string_view text, const Visit& visit)
{
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        visit(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// A cgroup hierarchy that limits CPU time: where it is mounted, the cgroup
// that its mount's root is, and this process's cgroup in it.
struct Hierarchy {
    std::string_view mountPoint;
    std::string_view mountRoot;
    std::string_view cgroup;
};

// The tightest limit of the cgroup and its ancestors up to the mount's root.
int32_t LimitOf(const Hierarchy& h, bool v2, ReadTextFile read, void* context)
{
    std::string_view path = h.cgroup;
    // A mount of a cgroup below the root shows only that cgroup and its
    // descendants.
    if (h.mountRoot != "/") {
        if (path.substr(0, h.mountRoot.size()) != h.mountRoot ||
            (path.size() > h.mountRoot.size() && path[h.mountRoot.size()] != '/'))
            return 0;
        path.remove_prefix(h.mountRoot.size());
    }
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    int32_t tightest = 0;
    for (;;) {
        const std::string dir = std::string(h.mountPoint) + std::string(path);
        char text[64];
        char period[64];
        int32_t cpus = 0;
        if (v2) {
            if (read(context, (dir + "/cpu.max").c_str(), text, sizeof text))
                cpus = CpusOfCpuMax(text);
        } else if (read(context, (dir + "/cpu.cfs_quota_us").c_str(), text, sizeof text) &&
                   read(context, (dir + "/cpu.cfs_period_us").c_str(), period, sizeof period)) {
            cpus = CpusOfCfsQuota(text, period);
        }
        if (cpus > 0 && (tightest == 0 || cpus < tightest))
            tightest = cpus;
        const size_t slash = path.rfind('/');
        if (path.empty() || slash == std::string_view::npos)
            return tightest;
        path = path.substr(0, slash);
    }
}

}  // namespace

int32_t CgroupCpuLimit(const char* cgroups, const char* mountinfo, ReadTextFile read, void* context)
{
    // /proc/self/cgroup: "0::/path" (v2), "4:cpu,cpuacct:/path" (v1).
    std::string_view v2Path;
    std::string_view v1Path;
    bool haveV2 = false;
    bool haveV1 = false;
    ForEachLine(cgroups, [&](std::string_view line) {
        const size_t a = line.find(':');
        const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos)
            return;
        const std::string_view controllers = line.substr(a + 1, b - a - 1);
        if (line.substr(0, a) == "0" && controllers.empty()) {
            v2Path = line.substr(b + 1);
            haveV2 = true;
        } else if (HasItem(controllers, "cpu")) {
            v1Path = line.substr(b + 1);
            haveV1 = true;
        }
    });
    // /proc/self/mountinfo: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER".
    int32_t tightest = 0;
    ForEachLine(mountinfo, [&](std::string_view line) {
        // Fields never hold a blank (the kernel escapes it), so " - " ends the
        // optional tags.
        const size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            return;
        const std::string_view head = line.substr(0, dash);
        const std::string_view tail = line.substr(dash + 3);
        if (Field(head, 5).empty() || Field(tail, 2).empty())
            return;
        const std::string_view type = Field(tail, 0);
        const bool v2 = type == "cgroup2";
        const bool v1 = type == "cgroup" && HasItem(Field(tail, 2), "cpu");
        if (!(v2 && haveV2) && !(v1 && haveV1))
            return;
        const int32_t cpus = LimitOf({Field(head, 4), Field(head, 3), v2 ? v2Path : v1Path}, v2, read, context);
        if (cpus > 0 && (tightest == 0 || cpus < tightest))
            tightest = cpus;
    });
    return tightest;
}

static bool ReadSystemFile(void*, const char* path, char* out, size_t room)
{
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    const size_t n = fread(out, 1, room - 1, file);
    const bool ok = ferror(file) == 0;
    fclose(file);
    out[n] = '\0';
    return ok;
}

// The whole of a small system file, or "" when it cannot be read.
static std::string SystemText(const char* path)
{
    std::string text;
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    fclose(file);
    return text;
}

int32_t AvailableCpus()
{
    int32_t cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = int32_t(CPU_COUNT(&set));
    if (cpus <= 0) {
        const unsigned n = std::thread::hardware_concurrency();
        cpus = n > 0 ? int32_t(n) : 1;
    }
    int32_t quota = 0;
    try {
        quota = CgroupCpuLimit(SystemText("/proc/self/cgroup").c_str(), SystemText("/proc/self/mountinfo").c_str(),
                               ReadSystemFile, nullptr);
    } catch (const std::bad_alloc&) {
        // Without memory for the texts, the affinity mask alone.
    }
    return quota > 0 && quota < cpus ? quota : cpus;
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
