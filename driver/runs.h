// The two runs of the program. Each returns the exit code of the process.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "mesh/stl_model.h"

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
// regular file, or (packing) an output name that holds something other than
// a regular file or a link (a link is replaced). Checked before anything is
// read or written.
bool RefuseRun(const Invocation& inv, const std::string& output, bool packing);

// The models a pack run fills: the mesh read, and the mesh read back when
// the self-check must load it.
struct RunModels {
    StlModel* source;
    StlModel* back;
};

// Packs models.source into output through a temporary file beside it, reads
// it back and checks it (loading it into models.back only when anything is
// amiss), and puts it in place. A new output takes the permission bits of
// modeFrom (0666 when null) less the umask. Returns the exit code.
int PackChecked(const std::string& output, int32_t threads, const RunModels& models, const char* modeFrom = nullptr);

int RunUnpack(const Invocation& inv, int32_t threads);
int RunPack(const Invocation& inv, int32_t threads, const RunModels& models);
