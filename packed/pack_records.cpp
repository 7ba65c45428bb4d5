/*
 * Turns facets into bit-packed records, in steps that depend on each other. Link codes and
 * differences come first, because the field widths follow from the differences of the whole mesh;
 * the layout then fixes the possible record lengths, so a record's place is known before its bits
 * are written. RecordLength and WriteRecord must get the same link code for a facet, or records
 * would overlap or leave gaps.
 */
#include "packed/pack_records.h"

#include <cstring>

#include "packed/bitstream.h"

static int32_t Index(const Facet& f, int c)
{
    return f.iVertex[c] & kIndexMask;
}

// Looks for two corners that both facets have and compares the directions in which they run; the
// first pair found decides. After prev (5, 7, 9), cur (12, 9, 7) gives A = 1, B = 1 and code 11,
// while (12, 7, 9) gives kOrientationDefect.
uint8_t LinkCode(const Facet& prev, bool prevLinked, const Facet& cur)
{
    uint32_t p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = uint32_t(prev.iVertex[k]);
    if (prevLinked)
        p[0] |= 0xFF000000u;
    for (int j = 0; j < 3; ++j) {
        const uint32_t c = uint32_t(cur.iVertex[j]);
        for (int k = 0; k < 3; ++k) {
            if (p[k] != c)
                continue;
            for (int dj = 1; dj <= 2; ++dj) {
                const int jj = (j + dj) % 3;
                for (int dk = 1; dk <= 2; ++dk) {
                    const int kk = (k + dk) % 3;
                    if (p[kk] != uint32_t(cur.iVertex[jj]))
                        continue;
                    const bool curForward = dj == 1;
                    const bool prevForward = dk == 1;
                    if (curForward == prevForward)
                        return kOrientationDefect;
                    // A and B are the corners where the edge starts in each facet, so a pair found
                    // backwards takes its second corner.
                    const int a = curForward ? j : jj;
                    const int b = prevForward ? k : kk;
                    return uint8_t(1 + 2 * a + 8 * b);
                }
            }
        }
    }
    return 0;
}

void Differences(const StlModel& m, int64_t i, int32_t d[3])
{
    const Facet& f = m.f[i];
    d[0] = i > 0 ? Index(f, 0) - Index(m.f[i - 1], 0) : 0;
    d[1] = Index(f, 1) - Index(f, 0);
    d[2] = Index(f, 2) - Index(f, 1);
}

RecordLayout LayoutRecords(const PackHeader& h)
{
    RecordLayout r;
    r.indexBits = BitLength(h.nVertices);
    for (int k = 0; k < 3; ++k) {
        r.width[k] = h.width[k];
        r.minDiff[k] = h.minDiff[k];
    }
    r.firstLen = int32_t(RecordBytes(r.indexBits + r.width[1] + r.width[2]));
    r.fullLen = int32_t(RecordBytes(r.width[0] + r.width[1] + r.width[2]));
    for (int k = 0; k < 3; ++k)
        r.linkLen[k] = int32_t(RecordBytes(kEdgeCodeBits + r.width[k]));
    return r;
}

int32_t RecordLength(const RecordLayout& r, int64_t i, uint8_t code)
{
    if (i == 0)
        return r.firstLen;
    return IsLinked(code) ? r.linkLen[NewCorner((code >> 1) & 3)] : r.fullLen;
}

void WriteRecord(const StlModel& m, const RecordLayout& r, int64_t i, uint8_t code, uint8_t* out)
{
    int32_t d[3];
    Differences(m, i, d);
    int32_t value[3];
    for (int k = 0; k < 3; ++k)
        value[k] = d[k] - r.minDiff[k];
    uint8_t bytes[kMaxRecordBytes + 2];
    BitStream s;
    s.buf = bytes;
    ResetBits(&s);
    if (i == 0) {
        // Facet 0 has no facet before it: its first corner is stored as an index, and value[0]
        // goes unused.
        PutBits(Index(m.f[0], 0), r.indexBits, &s);
        PutBits(value[1], r.width[1], &s);
        PutBits(value[2], r.width[2], &s);
    } else if (!IsLinked(code)) {
        for (int k = 0; k < 3; ++k)
            PutBits(value[k], r.width[k], &s);
    } else {
        const int32_t edge = code >> 1;
        const int32_t k = NewCorner(edge & 3);
        PutBits(edge, kEdgeCodeBits, &s);
        PutBits(value[k], r.width[k], &s);
    }
    // Each record is copied alone: the stream clears the byte behind it,
    // which belongs to the next record.
    memcpy(out, bytes, size_t(BitStreamLength(s)));
}
