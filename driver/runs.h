// The two runs of the program, as the command line and the library ask for
// them. Each returns the exit code of the process.
#pragma once

#include <cstdint>
#include <string>

#include "mesh/stl_model.h"
#include "packed/zst_frame.h"

enum class Mode { kNone, kPack, kUnpack };

// A run with its mode set: what to read and what to write, whatever the
// names look like.
struct Invocation {
    Mode mode = Mode::kNone;
    std::string inputName;
    std::string outputName;
    // Not empty when the names are refused: why, naming the file.
    std::string refused;
    // The level of a pack into a name ending in .zst; kZstBadLevel refuses it.
    int32_t zstLevel = kZstDefaultLevel;
};

// name with the text of its last path component from that component's
// first '.' on replaced by extension (".zyp" or ".stl"), or extension
// appended when the component has no '.': my.dir/part.v2.stl gives
// my.dir/part.zyp. Empty when nothing would be left before the extension
// (".stl", "dir/", "a/.."): *refused then says so.
std::string DefaultOutputName(const std::string& name, const char* extension, std::string* refused);

// The run of mode on input, writing output, or when output is empty the
// default name made from input (refused when there is none).
Invocation MakeInvocation(Mode mode, const std::string& input, const std::string& output);

// True when both names designate one existing file, whatever the spelling
// (links, "./", hard links).
bool SameFile(const std::string& a, const std::string& b);

// The models a pack run fills: the mesh read, and the mesh read back when
// the self-check must load it.
struct RunModels {
    StlModel* source;
    StlModel* back;
};

// Refuses, with a message, a run whose names were refused, whose output
// would be its input or standard output, whose input is not a regular file,
// or (packing) whose output name holds something other than a regular file
// or a link (a link is replaced). Checked before anything is read or written.
bool RefuseRun(const Invocation& inv);

// Packs models.source into output through a temporary file beside it, reads
// it back and checks it (loading it into models.back only when anything is
// amiss), and puts it in place. Returns the exit code.
// An output name ending in .zst is written as a zstd frame at zstLevel. A
// new output takes the permission bits of modeFrom (0666 when null) less the
// umask.
int PackChecked(const std::string& output, int32_t threads, const RunModels& models,
                int32_t zstLevel = kZstDefaultLevel, const char* modeFrom = nullptr);

// Runs inv: prints "Warp Freeware\n", then refuses it (RefuseRun) or packs or unpacks as its mode says.
int RunInvocation(const Invocation& inv, int32_t threads, const RunModels& models);
