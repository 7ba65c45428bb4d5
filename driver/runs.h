// The two runs of the program. Each returns the exit code of the process.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "mesh/stl_model.h"
#include "packed/zst_frame.h"

// The output name of a run: the second name unchanged when exactly two names
// were given; otherwise the output name with its text from the first '.' on
// replaced by extension (".zyp" or ".stl"), or extension appended when it has
// no '.'.
std::string OutputName(const Invocation& inv, const char* extension);

// True when both names designate one existing file, whatever the spelling
// (links, "./", hard links).
bool SameFile(const std::string& a, const std::string& b);

// Refuses, with a message, a run whose output would be its input or standard
// output, a second name of the kind being read, an input that is not a
// regular file, or (packing) an output that exists and is not one. Checked
// before anything is read or written.
bool RefuseRun(const Invocation& inv, const std::string& output, bool packing);

// The models a pack run fills: the mesh read, and the mesh read back when
// the self-check must load it.
struct RunModels {
    StlModel* source;
    StlModel* back;
};

// Packs models.source into output through a temporary file beside it, reads
// it back and checks it (loading it into models.back only when anything is
// amiss), and puts it in place. Returns the exit code.
// An output name ending in .zst is written as a zstd frame at zstLevel.
int PackChecked(const std::string& output, int32_t threads, const RunModels& models,
                int32_t zstLevel = kZstDefaultLevel);

int RunUnpack(const Invocation& inv, int32_t threads);
// zstLevel may be kZstBadLevel: a run that would write a frame is then refused.
int RunPack(const Invocation& inv, int32_t threads, const RunModels& models, int32_t zstLevel);
