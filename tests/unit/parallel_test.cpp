#include "common/parallel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

TEST(CpuQuota, TextsOfOneCgroup)
{
    EXPECT_EQ(CpusOfCpuMax("max 100000\n"), 0);
    EXPECT_EQ(CpusOfCpuMax("100000 100000\n"), 1);
    EXPECT_EQ(CpusOfCpuMax("150000 100000\n"), 2);  // a part of a CPU counts as one
    EXPECT_EQ(CpusOfCpuMax("50000 100000\n"), 1);
    EXPECT_EQ(CpusOfCpuMax("1000000 100000"), 10);
    EXPECT_EQ(CpusOfCpuMax("800000 200000\n"), 4);
    EXPECT_EQ(CpusOfCpuMax(""), 0);
    EXPECT_EQ(CpusOfCpuMax("150000"), 0);
    EXPECT_EQ(CpusOfCpuMax("x 100000"), 0);
    EXPECT_EQ(CpusOfCpuMax("150000 0"), 0);
    EXPECT_EQ(CpusOfCfsQuota("-1\n", "100000\n"), 0);
    EXPECT_EQ(CpusOfCfsQuota("250000\n", "100000\n"), 3);
    EXPECT_EQ(CpusOfCfsQuota("200000\n", "100000\n"), 2);
    EXPECT_EQ(CpusOfCfsQuota("200000\n", ""), 0);
}

// Files of a made-up /sys/fs/cgroup.
using Files = std::map<std::string, std::string>;

bool ReadFake(void* context, const char* path, char* out, size_t room)
{
    const Files& files = *static_cast<const Files*>(context);
    const auto it = files.find(path);
    if (it == files.end())
        return false;
    snprintf(out, room, "%s", it->second.c_str());
    return true;
}

int32_t Limit(const char* cgroups, const char* mountinfo, Files files)
{
    return CgroupCpuLimit(cgroups, mountinfo, ReadFake, &files);
}

const char* const kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kV1Mounts =
    "24 23 0:21 / /proc rw - proc proc rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";

TEST(CpuQuota, TightestOfTheCgroupAndItsAncestors)
{
    // v2: the parent's limit is tighter than the leaf's none.
    EXPECT_EQ(Limit("0::/a/b\n", kV2Mount,
                    {{"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}}),
              3);
    // The leaf's limit is tighter than the parent's.
    EXPECT_EQ(Limit("0::/a/b\n", kV2Mount,
                    {{"/sys/fs/cgroup/a/b/cpu.max", "200000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "900000 100000\n"}}),
              2);
    // No cpu.max anywhere, as in the root cgroup.
    EXPECT_EQ(Limit("0::/\n", kV2Mount, {}), 0);
    // A mount of the cgroup itself (a container's namespace): its root is the
    // cgroup, and nothing above it is visible.
    EXPECT_EQ(Limit("0::/system/box\n", "30 23 0:26 /system/box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                    {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}, {"/sys/fs/cgroup/system/box/cpu.max", "1 1"}}),
              4);
    // v1: only the hierarchy that holds the cpu controller.
    const char* const v1Groups = "5:cpuset:/other\n4:cpu,cpuacct:/docker/x\n1:name=systemd:/\n";
    EXPECT_EQ(Limit(v1Groups, kV1Mounts,
                    {{"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "-1\n"},
                     {"/sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"},
                     {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_quota_us", "150000\n"},
                     {"/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n"},
                     {"/sys/fs/cgroup/cpuset/other/cpu.cfs_quota_us", "100000\n"},
                     {"/sys/fs/cgroup/cpuset/other/cpu.cfs_period_us", "100000\n"}}),
              2);
    // Both versions at once (a hybrid system): the tighter of the two.
    EXPECT_EQ(Limit("4:cpu,cpuacct:/j\n0::/j\n", (std::string(kV1Mounts) + kV2Mount).c_str(),
                    {{"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "500000\n"},
                     {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"},
                     {"/sys/fs/cgroup/j/cpu.max", "700000 100000\n"}}),
              5);
    // A cgroup outside the mounted one, and texts that are not what they should be.
    EXPECT_EQ(Limit("0::/systemx\n", "30 23 0:26 /system /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                    {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}, {"/sys/fs/cgroup/x/cpu.max", "100000 100000\n"}}),
              0);
    EXPECT_EQ(Limit("garbage", "30 23 - cgroup2\n\n - - -", {{"/cpu.max", "100000 100000"}}), 0);
}

TEST(CpuQuota, AvailableCpusStayWithinTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int32_t cpus = AvailableCpus();
    EXPECT_GE(cpus, 1);
    EXPECT_LE(cpus, CPU_COUNT(&set));
}

}  // namespace
