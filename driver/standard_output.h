// The program's report on standard output: a console sink that writes it
// through stdout and keeps the first write error, which the stream itself
// forgets (its next flush succeeds with nothing left to write).
#pragma once

#include "common/console.h"

class StandardOutputSink : public ConsoleSink {
public:
    void Write(const char* text, size_t n) override;
    void Flush() override;
    void Reported(const ConsoleReport&) override {}
    // Flushes what is left; the errno of the first write that failed, or 0.
    int Finish();

private:
    void Check(bool written);
    int error_ = 0;
};
