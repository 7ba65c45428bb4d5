// Makes every unnamed temporary file (O_TMPFILE) fail to open, as on a file
// system without them, so that runs take their named temporary files.
// Preloaded with LD_PRELOAD.
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int OpenAt(int folder, const char* path, int flags, va_list modes)
{
    const bool refused = (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = (flags & O_CREAT) != 0 || refused ? va_arg(modes, mode_t) : 0;
    if (refused) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = OpenAt(folder, path, flags, modes);
    va_end(modes);
    return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = OpenAt(folder, path, flags, modes);
    va_end(modes);
    return fd;
}
