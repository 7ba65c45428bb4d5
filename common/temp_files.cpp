#include "common/temp_files.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

static thread_local TempFileWatcher* tWatcher = nullptr;

TempFileWatcher* CurrentTempFileWatcher()
{
    return tWatcher;
}

ScopedTempFileWatcher::ScopedTempFileWatcher(TempFileWatcher* watcher) : saved_(tWatcher)
{
    tWatcher = watcher;
}

ScopedTempFileWatcher::~ScopedTempFileWatcher()
{
    tWatcher = saved_;
}

void TempFileWatcher::RemoveAllAndHold()
{
    lock_.lock();
    for (const TempName* e = first_; e != nullptr; e = e->next)
        unlinkat(e->folder, e->name.c_str(), 0);
}

// The watcher's lock, held while a name is listed and made, or removed or
// renamed and dropped: the signal's thread sees no name it does not list.
std::unique_lock<std::mutex> TempFile::Lock()
{
    return watcher_ != nullptr ? std::unique_lock<std::mutex>(watcher_->lock_) : std::unique_lock<std::mutex>();
}

void TempFile::List()
{
    if (watcher_ == nullptr)
        return;
    entry_.prev = nullptr;
    entry_.next = watcher_->first_;
    if (entry_.next != nullptr)
        entry_.next->prev = &entry_;
    watcher_->first_ = &entry_;
    entry_.listed = true;
}

void TempFile::Unlist()
{
    if (watcher_ == nullptr || !entry_.listed)
        return;
    if (entry_.prev != nullptr)
        entry_.prev->next = entry_.next;
    else
        watcher_->first_ = entry_.next;
    if (entry_.next != nullptr)
        entry_.next->prev = entry_.prev;
    entry_.prev = entry_.next = nullptr;
    entry_.listed = false;
}

static uint64_t RandomBits(const void* salt)
{
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits))
        return bits;
    // Without the kernel's randomness: the time, the thread and the object.
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t thread = uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id()));
    return (now * 0x9E3779B97F4A7C15ull) ^ (uint64_t(getpid()) << 40) ^ thread ^ uint64_t(uintptr_t(salt));
}

void TempFile::NewName()
{
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t bits = RandomBits(this);
    entry_.name = prefix_;
    for (int k = 0; k < 12; ++k, bits /= 36)
        entry_.name += kLetters[bits % 36];
    entry_.name += suffix_;
}

static std::string FdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file is worth having only where it can be opened again and
// linked into its folder, through /proc.
static bool ReachableByFdPath(int fd)
{
    struct stat byFd, byPath;
    return fstat(fd, &byFd) == 0 && stat(FdPath(fd).c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

constexpr int kAttempts = 16;

bool TempFile::Create(int folder, const char* prefix, const char* suffix, bool allowUnnamed)
{
    Discard();
    watcher_ = CurrentTempFileWatcher();
    entry_.folder = folder;
    prefix_ = prefix;
    suffix_ = suffix;
    NewName();
    int fd = -1;
#ifdef O_TMPFILE
    if (allowUnnamed) {
        fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 && !ReachableByFdPath(fd)) {
            close(fd);
            fd = -1;
        }
        unnamed_ = fd >= 0;
    }
#else
    (void)allowUnnamed;
#endif
    for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            NewName();
        const std::unique_lock<std::mutex> held = Lock();
        List();
        fd = openat(folder, entry_.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            Unlist();
            errno = error;
            if (error != EEXIST)
                return false;
        }
        named_ = fd >= 0;
    }
    if (fd < 0)
        return false;
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
        const int error = errno;
        close(fd);
        Discard();
        errno = error;
        return false;
    }
    return true;
}

std::string TempFile::OpenPath(const std::string& folderPath) const
{
    if (unnamed_)
        return FdPath(fileno(file_));
    return folderPath + "/" + entry_.name;
}

// Links an unnamed file into its folder under a fresh name.
bool TempFile::TakeName()
{
    const std::string path = FdPath(fileno(file_));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        NewName();
        const std::unique_lock<std::mutex> held = Lock();
        List();
        if (linkat(AT_FDCWD, path.c_str(), entry_.folder, entry_.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named_ = true;
            unnamed_ = false;
            return true;
        }
        const int error = errno;
        Unlist();
        errno = error;
        if (error != EEXIST)
            return false;
    }
    return false;
}

bool TempFile::RenameOnto(const char* target)
{
    if (unnamed_ && !TakeName())
        return false;
    const std::unique_lock<std::mutex> held = Lock();
    if (renameat(entry_.folder, entry_.name.c_str(), entry_.folder, target) != 0)
        return false;
    named_ = false;
    Unlist();
    return true;
}

bool TempFile::Close()
{
    if (file_ == nullptr)
        return true;
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    unnamed_ = false;
    return closed;
}

void TempFile::Discard()
{
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    unnamed_ = false;
    if (named_) {
        const std::unique_lock<std::mutex> held = Lock();
        unlinkat(entry_.folder, entry_.name.c_str(), 0);
        named_ = false;
        Unlist();
    }
}

TempFile::~TempFile()
{
    Discard();
}
