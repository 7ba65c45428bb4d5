// An output file that appears whole or not at all, under the name as given.
//
// It is written as a temporary file beside the name (unnamed where the file
// system allows it, else under a fresh name taken exclusively), mode 0600
// until complete, synced to disk, then renamed onto the name and the folder
// synced: a run that fails, is interrupted or is cut short by a crash of the
// machine leaves an earlier file of that name exactly as it was. Whatever
// the name holds is replaced, never followed: a symbolic link there is
// replaced by the new file. A device is written in place only where the
// caller allows it and the name is the device itself, not a link to it.
//
// Modes: a new output takes the permission bits of the file it is made from
// (0666 when none) less the umask; a file it replaces keeps its bits when the
// runner owns it. Never setuid, setgid or sticky.
//
// The steps: CreateOutput, writes to OutputStream, SyncOutput when all is
// written (and read back through ReadBackPath if wanted), then PlaceOutput;
// AbandonOutput or the destructor removes what was not placed. SyncOutput
// only starts the writing to disk, PlaceOutput waits for it: a read-back in
// between overlaps it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/temp_files.h"

struct OutputFile {
    std::string folderPath;  // of the name as given ("." for a bare name)
    std::string base;        // the name in that folder
    int folder = -1;         // the folder, open
    bool folderSyncable = false;
    unsigned mode = 0;       // given to the file when it is placed
    TempFile temp;
    FILE* device = nullptr;  // a device written in place

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// Results of CreateOutput; the caller reports them with its own message.
constexpr int32_t kOutputCreated = 0;
constexpr int32_t kOutputNotCreated = 1;   // the folder does not let a file be created
constexpr int32_t kOutputNotRegular = 2;   // it exists and is neither a regular file nor an allowed device

// Whether an output name holds something other than a regular file; what it
// is then is in *kind ("a folder", "a device"...). A link there counts as
// nothing (it is replaced), a device (written in place) only when allowDevice
// is false.
bool IsNonRegularOutput(const char* name, bool allowDevice, const char** kind);

// modeFrom: the file whose permission bits a new output takes (null: 0666).
int32_t CreateOutput(const char* name, const char* modeFrom, bool allowDevice, OutputFile* out);
FILE* OutputStream(const OutputFile& out);
// A name by which the written data can be read while the output is not
// placed (the temporary file, or the device).
std::string ReadBackPath(const OutputFile& out);
// Flushes the written data and starts writing it to disk; false when the
// flush fails (a full disk often shows only here).
bool SyncOutput(OutputFile* out);
// Waits until the data is on disk, renames the temporary file onto the name
// and syncs the folder; false when the data cannot be synced or the file put
// in place (it is then removed).
bool PlaceOutput(OutputFile* out);
// Flushes a stream being written and starts writing what it holds to disk,
// so that the final sync has less to wait for (nothing for a stream that is
// no plain file).
void StartWriteback(FILE* file);
// Removes the temporary file (a device is left as it is).
void AbandonOutput(OutputFile* out);

// The process's umask, read without changing it (0077 when it cannot be read).
unsigned CurrentUmask();
