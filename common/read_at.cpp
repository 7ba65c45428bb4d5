/*
 * Repeats pread until n bytes are in or the file ends; pread leaves the file position alone, so
 * threads can share fd.
 */
#include "common/read_at.h"

#include <cerrno>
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
