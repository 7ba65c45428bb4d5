// Helpers shared by the fuzz targets: streams over the input bytes, a
// reusable scratch file, and capture of standard output. Free of GoogleTest,
// as the libFuzzer programs are built without it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/support/byte_layout.h"

namespace fuzz {

// Threads the targets give the library: small inputs run on one anyway.
constexpr int32_t kThreads = 4;

// Stops with a note on standard error; the sanitizers and libFuzzer see a
// crash and keep the input.
[[noreturn]] inline void Fail(const char* what)
{
    fprintf(stderr, "\nfuzz check failed: %s\n", what);
    fflush(stderr);
    __builtin_trap();
}

inline void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

// The code under test prints a lot; a target that does not look at it sends
// it to /dev/null once. Messages of the harness go to standard error.
inline void QuietStdout()
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
}

// A read-only stream over bytes that outlive it.
inline FILE* OpenBytes(const void* data, size_t size)
{
    static const char kNothing = 0;
    FILE* file = fmemopen(const_cast<void*>(size > 0 ? data : &kNothing), size, "rb");
    Check(file != nullptr, "fmemopen");
    return file;
}

// A scratch file made once and emptied for every use, so that a run costs no
// file creation.
class ScratchFile {
public:
    ScratchFile() : file_(tmpfile()) { Check(file_ != nullptr, "tmpfile"); }
    FILE* Fresh()
    {
        fflush(file_);
        Check(ftruncate(fileno(file_), 0) == 0, "ftruncate");
        rewind(file_);
        return file_;
    }
    // Everything written so far; the position is left at the start.
    std::string Bytes()
    {
        fflush(file_);
        rewind(file_);
        std::string bytes;
        char block[1 << 14];
        for (size_t got; (got = fread(block, 1, sizeof block, file_)) > 0;)
            bytes.append(block, got);
        Check(!ferror(file_), "reading the scratch file");
        rewind(file_);
        return bytes;
    }
    FILE* file() const { return file_; }

private:
    FILE* file_;
};

// Collects what the code prints through stdout between Start and Stop. The C
// library's stdout is an assignable variable, so no descriptor is touched.
class StdoutCapture {
public:
    void Start()
    {
        fflush(stdout);
        saved_ = stdout;
        stream_ = open_memstream(&data_, &size_);
        Check(stream_ != nullptr, "open_memstream");
        stdout = stream_;
    }
    std::string Stop()
    {
        fflush(stream_);
        std::string text(data_, size_);
        stdout = saved_;
        fclose(stream_);
        free(data_);
        data_ = nullptr;
        size_ = 0;
        return text;
    }

private:
    FILE* saved_ = nullptr;
    FILE* stream_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
};

// Bit patterns and little-endian words, as the tests read them.
using test::Bits;
using test::Le32At;

}  // namespace fuzz
