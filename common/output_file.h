// An output file that appears whole or not at all: written under a
// temporary name beside it and renamed over its name only when complete, so
// that a run that fails or is interrupted leaves an existing file of that
// name exactly as it was. A name that is a symbolic link keeps meaning the
// file it points to (the temporary goes beside that file). A device is
// written in place where the caller allows it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct OutputFile {
    std::string target;  // the file put in place: the name, or what a link of that name points to
    std::string temp;    // the temporary name beside it; empty for a device written in place
    FILE* file = nullptr;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // One that was not put in place is discarded, however the scope ends.
    ~OutputFile();
};

// Results of CreateOutput; the caller reports them with its own message.
constexpr int32_t kOutputCreated = 0;
constexpr int32_t kOutputNotCreated = 1;   // the folder does not let a file be created
constexpr int32_t kOutputNotRegular = 2;   // it exists and is neither a regular file nor an allowed device

// Whether name exists and is something other than a regular file (after
// following links); what it is then is in *kind ("a folder", "a device"...).
bool IsNonRegular(const char* name, const char** kind);

int32_t CreateOutput(const char* name, bool allowDevice, OutputFile* out);
// The temporary file's name, or the name of the device written in place.
const std::string& WrittenName(const OutputFile& out);
// Closes the file; false when that fails (a full disk often shows only then).
bool CloseOutput(OutputFile* out);
// Renames the closed temporary file over the target; false when it cannot.
bool PlaceOutput(OutputFile* out);
// Closes and removes the temporary file (a device is left as it is).
void DiscardOutput(OutputFile* out);
