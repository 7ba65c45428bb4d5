#include "common/temp_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The registry is read by the signal handlers, so it is plain memory: a name
// is written before its slot is marked used, and a handler only reads the
// names of used slots. A run of the program has at most two temporary files
// at once; the library's calls on many threads may have more, and a file
// beyond the slots is only not removed by a signal (the library installs no
// handlers).
constexpr int kSlots = 8;
static char gNames[kSlots][PATH_MAX];
static std::atomic<int> gUsed[kSlots];

static bool Register(const std::string& name)
{
    for (int s = 0; s < kSlots; ++s) {
        int expected = 0;
        if (gUsed[s].compare_exchange_strong(expected, 2)) {
            memcpy(gNames[s], name.c_str(), name.size() + 1);
            gUsed[s].store(1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void ForgetTempFile(const std::string& name)
{
    for (int s = 0; s < kSlots; ++s)
        if (gUsed[s].load(std::memory_order_acquire) == 1 && strcmp(gNames[s], name.c_str()) == 0) {
            gUsed[s].store(0, std::memory_order_release);
            return;
        }
}

void RemoveTempFile(const std::string& name)
{
    ForgetTempFile(name);
    unlink(name.c_str());
}

void RemoveTempFiles()
{
    for (int s = 0; s < kSlots; ++s)
        if (gUsed[s].load(std::memory_order_acquire) == 1) {
            unlink(gNames[s]);
            gUsed[s].store(0, std::memory_order_release);
        }
}

static void RemoveAndEnd(int signal)
{
    for (int s = 0; s < kSlots; ++s)
        if (gUsed[s].load(std::memory_order_acquire) == 1)
            unlink(gNames[s]);
    // The handler was reset to the default on entry: the process now ends
    // by the signal, as if nothing had caught it.
    raise(signal);
}

void InstallSignalCleanup()
{
    struct sigaction action = {};
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction previous = {};
        // A signal ignored by whoever started the run stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

static uint64_t RandomBits()
{
    uint64_t bits = 0;
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source >= 0) {
        if (read(source, &bits, sizeof bits) != ssize_t(sizeof bits))
            bits = 0;
        close(source);
    }
    static std::atomic<uint64_t> counter{0};
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return bits ^ (now * 0x9E3779B97F4A7C15ull) ^ (uint64_t(getpid()) << 40) ^ ++counter;
}

FILE* CreateTempFile(const std::string& prefix, const char* suffix, unsigned mode, std::string* name)
{
    constexpr int kAttempts = 16;
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint64_t bits = RandomBits();
        *name = prefix;
        for (int k = 0; k < 12; ++k, bits /= 36)
            *name += kLetters[bits % 36];
        *name += suffix;
        if (name->size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        const int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST)
                return nullptr;
            continue;
        }
        FILE* file = fdopen(fd, "w+b");
        if (file == nullptr) {
            const int error = errno;
            close(fd);
            unlink(name->c_str());
            errno = error;
            return nullptr;
        }
        Register(*name);
        return file;
    }
    return nullptr;
}
