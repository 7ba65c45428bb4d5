// Writes a welded model as a packed model file (layout: pack_format.h),
// counting the mesh's defects on the way and printing their summary and the
// file's length. The work is spread over threads; the file does not depend
// on their number.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/normal_diff.h"
#include "mesh/stl_model.h"
#include "packed/zst_frame.h"

// Results of WritePackedModel. kPackFailed comes after reporting that the file
// cannot be written (code 3), that a facet refers to a vertex outside the
// table, or that memory ran out. The model is not changed.
constexpr int32_t kPackWritten = 0;
constexpr int32_t kPackFailed = 1;

// Facets between two checkpoints of a packed file.
constexpr int32_t kCheckpointFacets = 1 << 15;

// What packing learns that the read-back is checked against (owned; released
// with ReleasePackedFacts).
struct PackedFacts {
    int64_t length = 0;              // of the file
    int64_t* checkpoint = nullptr;   // byte offset of the record of facet k * kCheckpointFacets
    int64_t nCheckpoint = 0;
    NormalDiff* diffs = nullptr;     // in facet order
    int64_t nDiffs = 0;
    // The block the file was built in, kept for reading it back into:
    // fresh memory is costly. It holds length + kSpareBytes bytes.
    uint8_t* buffer = nullptr;
    // The length of the zstd frame the file was written as; 0 for a plain file.
    int64_t frameLength = 0;
};
constexpr int64_t kSpareBytes = 8;
void ReleasePackedFacts(PackedFacts* facts);

// How the file is written: as it is, or inside one zstd frame at level
// (packed/zst_frame.h), which is then the file whose length is printed.
struct PackOutput {
    bool zst = false;
    int32_t level = kZstDefaultLevel;
};

// Writes the packed file of the model to an open stream; name is used in
// messages. With a null stream the file is only built (facts.buffer holds
// it). facts may be null.
int32_t WritePackedModel(FILE* file, const char* name, const StlModel* model, int32_t threads, PackedFacts* facts,
                         const PackOutput& how = PackOutput());
