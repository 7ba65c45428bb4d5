// Where the library's console text goes. The text (progress, statistics,
// defect summaries, comparison lines, the messages of the error table) is
// the program's own, byte for byte; the library only hands it on. Each
// thread writes to a sink: standard output unless a caller has set another
// for the duration of a call (ScopedConsole), and the threads a call starts
// write to the sink of the thread that started them.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Fault : int32_t;  // common/report_error.h

// A message of the error table as it was written.
struct ConsoleReport {
    Fault fault{};                // what kind of failure it reports
    int systemError = 0;          // errno of a file that could not be opened, else 0
    const char* message = "";     // the table's message
    const char* text = "";        // what followed it
    const char* name = nullptr;   // the file it concerns, when it names one
};

class ConsoleSink {
public:
    virtual void Write(const char* text, size_t n) = 0;
    // Where the program flushes standard output (before a long step).
    virtual void Flush() = 0;
    // A message of the error table was written.
    virtual void Reported(const ConsoleReport& report) = 0;

protected:
    ~ConsoleSink() = default;
};

// printf to the current sink.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleFlush();
// Tells the sink that ReportError wrote a message.
void ConsoleReported(const ConsoleReport& report);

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
