#include "packed/decoder.h"

#include <cstring>

#include "packed/bitstream.h"

bool HeaderIsSound(const PackHeader& h, int64_t size)
{
    if (size < kPackHeaderSize || h.nFacets < 0 || h.nVertices < 0 || h.nVertices > kMaxVertices)
        return false;
    for (int k = 0; k < 3; ++k)
        if (h.width[k] < 0 || h.width[k] > kMaxFieldBits)
            return false;
    return true;
}

Decoder MakeDecoder(const uint8_t* data, int64_t size, const PackHeader& h)
{
    Decoder d;
    d.data = data;
    d.size = size;
    d.nFacets = h.nFacets;
    d.nVertices = h.nVertices;
    d.indexBits = BitLength(h.nVertices);
    for (int k = 0; k < 3; ++k) {
        d.width[k] = h.width[k];
        d.minDiff[k] = h.minDiff[k];
        d.linkLen[k] = RecordBytes(kEdgeCodeBits + d.width[k]);
    }
    d.firstLen = RecordBytes(d.indexBits + d.width[1] + d.width[2]);
    d.fullLen = RecordBytes(d.width[0] + d.width[1] + d.width[2]);
    d.linkLenOneForAll = d.linkLen[0] == d.linkLen[1] && d.linkLen[1] == d.linkLen[2];
    d.bitmapOffset = kPackHeaderSize + int64_t(kVertexRecordSize) * h.nVertices;
    d.recordsOffset = d.bitmapOffset + BitmapBytes(h.nFacets);
    return d;
}

bool CountsFit(const Decoder& d)
{
    int64_t least = d.recordsOffset;
    if (d.nFacets > 0)
        least += d.firstLen + (d.fullLen > 0 ? d.nFacets - 1 : 0);
    return least <= d.size;
}

// True modulo: the result lies in 0 .. 2^bits - 1 even for a negative sum.
static int64_t Modulo(int64_t value, int32_t bits)
{
    return value & ((int64_t(1) << bits) - 1);
}

// Corners 1 and 2: a negative sum takes one correction by 2^width.
static int64_t Corrected(int64_t value, int32_t bits)
{
    return value < 0 ? value + (int64_t(1) << bits) : value;
}

// (k + 1) mod 3 and NewCorner(a) for the values a record can hold, looked
// up: the divisions by 3 would sit on the path from one record to the next.
static const int8_t kNextCorner[4] = {1, 2, 0, 1};
static const int8_t kNewCornerOf[4] = {2, 0, 1, 2};

// DecodeFacet, inlined into the loops below.
[[gnu::always_inline]] static inline int32_t DecodeOne(const Decoder& d, int32_t i, const int32_t prev[3],
                                                       int64_t* offset, int32_t idx[3], int32_t* badHalves)
{
    BitReader s;
    s.buf = d.data + *offset;
    int64_t length;
    int64_t c[3];
    if (!IsLinkedFacet(d, i)) {
        length = i == 0 ? d.firstLen : d.fullLen;
        if (*offset + length > d.size)
            return kRecordDamaged;
        if (i == 0)
            c[0] = GetBits(d.indexBits, &s);
        else
            c[0] = Modulo(GetBits(d.width[0], &s) + d.minDiff[0] + prev[0], d.indexBits);
        c[1] = Corrected(GetBits(d.width[1], &s) + d.minDiff[1] + c[0], d.width[1]);
        c[2] = Corrected(GetBits(d.width[2], &s) + d.minDiff[2] + c[1], d.width[2]);
    } else {
        // Facet 0 has no facet before it to link to.
        if (i == 0 || *offset + 1 > d.size)
            return kRecordDamaged;
        const int32_t code = GetBits(kEdgeCodeBits, &s);
        const int32_t a = code & 3;
        const int32_t b = code >> 2;
        *badHalves = (b == 3 ? kBadHalfB : 0) | (a == 3 ? kBadHalfA : 0);
        if (*badHalves != 0)
            return kRecordDamaged;
        const int64_t p = prev[b];
        const int64_t q = prev[kNextCorner[b]];
        const int32_t k = kNewCornerOf[a];
        // (Taken without the edge code where it can: see linkLenOneForAll.)
        length = d.linkLenOneForAll ? d.linkLen[0] : d.linkLen[k];
        if (*offset + length > d.size)
            return kRecordDamaged;
        const int64_t stored = GetBits(d.width[k], &s) + d.minDiff[k];
        switch (a) {
        case 0:
            c[0] = q;
            c[1] = p;
            c[2] = Corrected(stored + p, d.width[2]);
            break;
        case 1:
            c[1] = q;
            c[2] = p;
            c[0] = Modulo(stored + prev[0], d.indexBits);
            break;
        default:
            c[2] = q;
            c[0] = p;
            c[1] = Corrected(stored + p, d.width[1]);
            break;
        }
    }
    // Checked in full, a negative value as a large unsigned one, before the
    // index is stored: a value beyond the table must never pass as a smaller.
    const uint64_t n = uint64_t(d.nVertices);
    if ((uint64_t(c[0]) >= n) | (uint64_t(c[1]) >= n) | (uint64_t(c[2]) >= n))
        return kRecordDamaged;
    for (int k = 0; k < 3; ++k)
        idx[k] = int32_t(c[k]);
    *offset += length;
    return kRecordSound;
}

int32_t DecodeFacet(const Decoder& d, int32_t i, const int32_t prev[3], int64_t* offset, int32_t idx[3],
                    int32_t* badHalves)
{
    return DecodeOne(d, i, prev, offset, idx, badHalves);
}

int32_t DecodeRun(const Decoder& d, int32_t first, int32_t n, int32_t prev[3], int64_t* offset, int32_t (*out)[3],
                  int32_t* badHalves)
{
    // Local copies, which stores into out cannot alias.
    int32_t last[3] = {prev[0], prev[1], prev[2]};
    int64_t at = *offset;
    int32_t j = 0;
    for (; j < n; ++j) {
        int32_t idx[3];
        int32_t bad = 0;
        if (DecodeOne(d, first + j, last, &at, idx, &bad) != kRecordSound) {
            *badHalves = bad;
            break;
        }
        last[0] = idx[0];
        last[1] = idx[1];
        last[2] = idx[2];
        if (out != nullptr)
            memcpy(out[j], idx, sizeof idx);
    }
    memcpy(prev, last, sizeof last);
    *offset = at;
    return j;
}
