// Decoding the facet records of a packed model file held in memory
// (layout: pack_format.h). Shared by the unpacker, which fills a model, the
// streaming unpacker, which writes binary STL, and the read-back check of a
// pack. Nothing here prints or reports: callers say what a failure means.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"
#include "packed/pack_format.h"

// The facet before which the unpackers print a progress dot, as the program
// always has.
constexpr int32_t kDotFacet = 6567;
// Printed for an edge-code half of 3 (a word in code page 866).
constexpr char kBadCodeMark[] = "\xA1\xEF\xAA\xA0";

// Decoding state derived once from the header.
struct Decoder {
    const uint8_t* data = nullptr;  // the whole file, with 4 readable bytes behind it
    int64_t size = 0;
    int32_t nFacets = 0;
    int32_t nVertices = 0;
    int32_t indexBits = 1;
    int32_t width[3] = {};
    int64_t minDiff[3] = {};
    int64_t firstLen = 0;
    int64_t fullLen = 0;
    int64_t linkLen[3] = {};
    // The three link lengths are equal (as they usually are): the decoder
    // then finds the next record's place without waiting for the edge code.
    bool linkLenOneForAll = false;
    int64_t bitmapOffset = 0;
    int64_t recordsOffset = 0;  // of facet 0's record
};

// Counts that are not negative, at most 2^24 vertices, widths of 0 to 25 bits,
// in a file that holds the whole header.
bool HeaderIsSound(const PackHeader& h, int64_t size);

Decoder MakeDecoder(const uint8_t* data, int64_t size, const PackHeader& h);

// Whether the file is long enough for the counts: a count the file cannot
// hold is a damaged header, found before anything is allocated.
bool CountsFit(const Decoder& d);

inline bool IsLinkedFacet(const Decoder& d, int32_t i)
{
    return ((d.data[d.bitmapOffset + (i >> 3)] >> (i & 7)) & 1) != 0;
}

// What a record can be found to hold besides its corners.
constexpr int32_t kRecordSound = 0;
constexpr int32_t kRecordDamaged = 1;  // beyond the file, or a corner outside the vertex table
// Bits of *badHalves: a half of the edge code equal to 3, which no packer
// writes (B is looked at before A).
constexpr int32_t kBadHalfB = 1;
constexpr int32_t kBadHalfA = 2;

// Where decoding can start in the middle of the records: the offset of a
// facet's record and the indices of the facet before it (zeros for facet 0).
struct RecordCheckpoint {
    int64_t offset = 0;
    int32_t prev[3] = {};
};

// Decodes the record of facet i at *offset into idx, given the indices of
// facet i - 1, and moves *offset behind it. A record with a bad half is
// damaged. Facet 0 linked to nothing is damaged too.
int32_t DecodeFacet(const Decoder& d, int32_t i, const int32_t prev[3], int64_t* offset, int32_t idx[3],
                    int32_t* badHalves);

// DecodeFacet for facets first .. first + n - 1 in turn: prev and *offset
// move on with every facet decoded, and each facet's indices are stored in
// out (when not null). Returns the number of facets decoded, fewer than n
// when a damaged record stops the run (*badHalves then as DecodeFacet sets
// it; prev and *offset are those of the facet before it).
int32_t DecodeRun(const Decoder& d, int32_t first, int32_t n, int32_t prev[3], int64_t* offset, int32_t (*out)[3],
                  int32_t* badHalves);
