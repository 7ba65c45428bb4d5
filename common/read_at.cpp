#include "common/read_at.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int64_t ReadAt(int fd, int64_t offset, int64_t n, uint8_t* out)
{
    int64_t got = 0;
    while (got < n) {
        const ssize_t step = pread(fd, out + got, size_t(n - got), off_t(offset + got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return -1;
        if (step == 0)
            break;
        got += step;
    }
    return got;
}

bool WriteAt(int fd, int64_t offset, int64_t n, const uint8_t* bytes)
{
    int64_t put = 0;
    while (put < n) {
        const ssize_t step = pwrite(fd, bytes + put, size_t(n - put), off_t(offset + put));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return false;
        put += step;
    }
    return true;
}

void StartWritebackAt(int fd, int64_t offset, int64_t n)
{
#if defined(__linux__)
    (void)sync_file_range(fd, off_t(offset), off_t(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)n;
#endif
}
