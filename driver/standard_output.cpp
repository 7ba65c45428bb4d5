#include "driver/standard_output.h"

#include <cerrno>
#include <cstdio>

void StandardOutputSink::Check(bool written)
{
    if (!written && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
}

void StandardOutputSink::Write(const char* text, size_t n)
{
    errno = 0;
    Check(fwrite(text, 1, n, stdout) == n);
}

void StandardOutputSink::Flush()
{
    errno = 0;
    Check(fflush(stdout) == 0);
}

int StandardOutputSink::Finish()
{
    Flush();
    Check(!ferror(stdout));
    return error_;
}
