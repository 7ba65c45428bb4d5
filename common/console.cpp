#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static thread_local ConsoleSink* tSink = nullptr;

ConsoleSink* CurrentConsole()
{
    return tSink;
}

ScopedConsole::ScopedConsole(ConsoleSink* sink) : saved_(tSink)
{
    tSink = sink;
}

ScopedConsole::~ScopedConsole()
{
    tSink = saved_;
}

void ConsolePrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (tSink == nullptr) {
        vprintf(format, args);
        va_end(args);
        return;
    }
    char line[512];
    va_list again;
    // The first vsnprintf uses up args, so text of 512 bytes or more needs this copy for its
    // second pass.
    va_copy(again, args);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (size_t(n) < sizeof line) {
        tSink->Write(line, size_t(n));
    } else if (char* text = static_cast<char*>(malloc(size_t(n) + 1))) {
        vsnprintf(text, size_t(n) + 1, format, again);
        tSink->Write(text, size_t(n));
        free(text);
    }
    va_end(again);
}

void ConsoleFlush()
{
    if (tSink == nullptr)
        fflush(stdout);
    else
        tSink->Flush();
}

void ConsoleReported(const ConsoleReport& report)
{
    if (tSink != nullptr)
        tSink->Reported(report);
}
