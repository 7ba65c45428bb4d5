// Packed model file, method 2. All integers little-endian two's complement,
// floats IEEE 754 single precision, no padding anywhere. Four sections:
//
//   PackHeader       118 bytes
//   vertex section   12 bytes a vertex: x as the wrap-around difference of its
//                    bit pattern from the previous vertex's (the first against
//                    0), then y and z unchanged
//   link bitmap      ceil(nFacets / 8) bytes; bit i (LSB first) set when facet
//                    i shares an edge with facet i-1, reversed; never facet 0
//   facet records    one per facet, each starting on a byte boundary, bit
//                    fields LSB first (see bitstream.h):
//                      facet 0:   idx[0] in indexBits, s1 in width[1], s2 in width[2]
//                      full:      s0, s1, s2 in width[0], width[1], width[2]
//                      linked:    edge code in 4 bits (A = bits 0-1, B = bits 2-3),
//                                 then s_k in width[k] for the new corner k = (A+2) mod 3
//
// With d0 = idx_i[0] - idx_(i-1)[0], d1 = idx_i[1] - idx_i[0] and
// d2 = idx_i[2] - idx_i[1], the stored value is s_k = d_k - minDiff[k] in its
// low width[k] bits. indexBits = BitLength(nVertices) is derived, never stored.
// A linked facet has idx_i[A] = idx_(i-1)[(B+1) mod 3] and
// idx_i[(A+1) mod 3] = idx_(i-1)[B]. Bytes after the last record are ignored.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_order.h"
#include "common/stl_format.h"

constexpr int32_t kPackHeaderSize = 118;
constexpr int32_t kVertexRecordSize = 12;
constexpr int32_t kPackMethod = 2;
constexpr int32_t kOldPackMethod = 1;
constexpr char kSignature[8] = "QUARVEL";  // with its terminating zero
constexpr int32_t kEdgeCodeBits = 4;
constexpr int32_t kMaxRecordBytes = 10;    // 3 x 25 bits

struct PackHeader {
    char signature[8];
    int32_t method;
    int32_t nFacets;
    int32_t nVertices;
    int16_t width[3];
    int32_t minDiff[3];
    char stlHeader[kStlHeaderSize];
};

// Byte offsets of the fields.
constexpr int kOffMethod = 8;
constexpr int kOffFacets = 12;
constexpr int kOffVertices = 16;
constexpr int kOffWidth = 20;
constexpr int kOffMinDiff = 26;
constexpr int kOffStlHeader = 38;

inline void EncodePackHeader(const PackHeader& h, uint8_t out[kPackHeaderSize])
{
    memcpy(out, h.signature, 8);
    StoreLe32(out + kOffMethod, uint32_t(h.method));
    StoreLe32(out + kOffFacets, uint32_t(h.nFacets));
    StoreLe32(out + kOffVertices, uint32_t(h.nVertices));
    for (int k = 0; k < 3; ++k) {
        StoreLe16(out + kOffWidth + 2 * k, uint16_t(h.width[k]));
        StoreLe32(out + kOffMinDiff + 4 * k, uint32_t(h.minDiff[k]));
    }
    memcpy(out + kOffStlHeader, h.stlHeader, kStlHeaderSize);
}

inline void DecodePackHeader(const uint8_t in[kPackHeaderSize], PackHeader* h)
{
    memcpy(h->signature, in, 8);
    h->method = int32_t(LoadLe32(in + kOffMethod));
    h->nFacets = int32_t(LoadLe32(in + kOffFacets));
    h->nVertices = int32_t(LoadLe32(in + kOffVertices));
    for (int k = 0; k < 3; ++k) {
        h->width[k] = int16_t(LoadLe16(in + kOffWidth + 2 * k));
        h->minDiff[k] = int32_t(LoadLe32(in + kOffMinDiff + 4 * k));
    }
    memcpy(h->stlHeader, in + kOffStlHeader, kStlHeaderSize);
}

// The 8 signature bytes compare as a zero-terminated string.
inline bool HasSignature(const uint8_t* bytes)
{
    return memcmp(bytes, kSignature, 8) == 0;
}

inline int64_t RecordBytes(int64_t bits)
{
    return (bits + 7) / 8;
}

inline int64_t BitmapBytes(int64_t nFacets)
{
    return (nFacets + 7) / 8;
}

// The corner that a link record stores, for its edge-code half A.
inline int32_t NewCorner(int32_t a)
{
    return (a + 2) % 3;
}
