// Where the library's console text goes. The text (progress, statistics,
// defect summaries, comparison lines, the messages of the error table) is
// the program's own, byte for byte; the library only hands it on. Each
// thread writes to a sink: standard output unless a caller has set another
// for the duration of a call (ScopedConsole), and the threads a call starts
// write to the sink of the thread that started them.
#pragma once

#include <cstddef>

class ConsoleSink {
public:
    virtual void Write(const char* text, size_t n) = 0;
    // Where the program flushes standard output (before a long step).
    virtual void Flush() = 0;
    // A message of the error table was written (its message and text).
    virtual void Reported(const char* message, const char* text) = 0;

protected:
    ~ConsoleSink() = default;
};

// printf to the current sink.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleFlush();
// Tells the sink that ReportError wrote a message.
void ConsoleReported(const char* message, const char* text);

// The calling thread's sink; null means standard output.
ConsoleSink* CurrentConsole();

// Sets the calling thread's sink until the end of the scope.
class ScopedConsole {
public:
    explicit ScopedConsole(ConsoleSink* sink);
    ~ScopedConsole();
    ScopedConsole(const ScopedConsole&) = delete;
    ScopedConsole& operator=(const ScopedConsole&) = delete;

private:
    ConsoleSink* saved_;
};
