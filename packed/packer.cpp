#include "packed/packer.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/report_error.h"
#include "packed/bitstream.h"
#include "packed/facet_normal.h"
#include "packed/mesh_analysis.h"
#include "packed/pack_format.h"

// Linking: a facet that shares an edge with the facet just before it, run the
// other way, stores only its new corner. Its link code is 1 + 2A + 8B (0 for
// an unlinked facet): corner A of the facet equals corner (B+1) mod 3 of the
// one before, corner (A+1) mod 3 equals corner B. The code shifted right by one
// is the edge code of the record.

// Output gathered into blocks; every write is checked.
struct PackOutput {
    FILE* file;
    const char* name;
    uint8_t block[1 << 16];
    size_t used = 0;
    int64_t length = 0;
    bool failed = false;
};

// Makes room for n more bytes in the block, writing the block out when full,
// and returns where they go.
static uint8_t* ReserveOutput(PackOutput* o, size_t n)
{
    if (o->used + n > sizeof o->block) {
        if (!o->failed && fwrite(o->block, 1, o->used, o->file) != o->used)
            o->failed = true;
        o->used = 0;
    }
    return o->block + o->used;
}

static void Write(PackOutput* o, const uint8_t* bytes, size_t n)
{
    memcpy(ReserveOutput(o, n), bytes, n);
    o->used += n;
    o->length += int64_t(n);
}

static bool Flush(PackOutput* o)
{
    if (!o->failed && (fwrite(o->block, 1, o->used, o->file) != o->used || fflush(o->file) != 0))
        o->failed = true;
    o->used = 0;
    if (o->failed)
        ReportError(kMsgWriteError, o->name);
    return !o->failed;
}

static int32_t Index(const Facet& f, int c)
{
    return f.iVertex[c] & kIndexMask;
}

// The link code of cur after prev, whose own code is prevCode. Words compare
// whole, and a linked facet's corner 0 carries its code in the top byte while
// packing, so an edge through it is never found.
static uint8_t LinkCode(const Facet& prev, uint8_t prevCode, const Facet& cur, MeshDefects* defects)
{
    uint32_t p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = uint32_t(prev.iVertex[k]);
    if (prevCode != 0)
        p[0] = (p[0] & uint32_t(kIndexMask)) | (uint32_t(prevCode) << 24);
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
                    if (curForward == prevForward) {
                        CountOrientationDefect(defects);
                        return 0;
                    }
                    const int a = curForward ? j : jj;
                    const int b = prevForward ? k : kk;
                    return uint8_t(1 + 2 * a + 8 * b);
                }
            }
        }
    }
    return 0;
}

struct Range {
    int32_t lo = 0;
    int32_t hi = 0;
    bool any = false;
    void Add(int32_t d)
    {
        if (!any || d < lo)
            lo = d;
        if (!any || d > hi)
            hi = d;
        any = true;
    }
};

static void Differences(const StlModel& m, int32_t i, int32_t d[3])
{
    const Facet& f = m.f[i];
    d[0] = i > 0 ? Index(f, 0) - Index(m.f[i - 1], 0) : 0;
    d[1] = Index(f, 1) - Index(f, 0);
    d[2] = Index(f, 2) - Index(f, 1);
}

// The link pass and the range pass, in one pass over the facets.
static void LinkAndMeasure(const StlModel& m, uint8_t* link, Range range[3], MeshDefects* defects)
{
    for (int32_t i = 0; i < m.nFacet; ++i) {
        if (i > 0)
            link[i] = LinkCode(m.f[i - 1], link[i - 1], m.f[i], defects);
        int32_t d[3];
        Differences(m, i, d);
        for (int k = i > 0 ? 0 : 1; k < 3; ++k)
            range[k].Add(d[k]);
    }
}

static PackHeader BuildHeader(const StlModel& m, const Range range[3])
{
    const int32_t indexBits = BitLength(m.nVertex);
    PackHeader h = {};
    memcpy(h.signature, kSignature, sizeof h.signature);
    h.method = kPackMethod;
    h.nFacets = m.nFacet;
    h.nVertices = m.nVertex;
    for (int k = 0; k < 3; ++k) {
        // A difference without values (no facet, or d0 of a single facet)
        // gets the narrowest field; no record uses it.
        const int32_t bits = BitLength(range[k].hi - range[k].lo + 1);
        h.width[k] = int16_t(bits < indexBits ? bits : indexBits);
        h.minDiff[k] = range[k].lo;
    }
    // The header text up to its terminating zero; 80 characters fill the field.
    memcpy(h.stlHeader, m.header, strnlen(m.header, kStlHeaderSize));
    return h;
}

// x as the difference of its bit pattern from the previous vertex's.
static void WriteVertices(PackOutput* out, const StlModel& m)
{
    uint32_t ref[3] = {0, 0, 0};
    for (int32_t k = 0; k < m.nVertex; ++k) {
        uint32_t words[3];
        memcpy(words, &m.v[k], sizeof words);
        uint32_t stored[3];
        DeltaPack(stored, words, ref, 3);
        memcpy(ref, words, sizeof ref);
        uint8_t record[kVertexRecordSize];
        for (int w = 0; w < 3; ++w)
            StoreLe32(record + 4 * w, stored[w]);
        Write(out, record, kVertexRecordSize);
    }
}

static void WriteLinkBitmap(PackOutput* out, const uint8_t* link, int32_t n)
{
    for (int32_t i = 0; i < n; i += 8) {
        uint8_t byte = 0;
        for (int32_t b = 0; b < 8 && i + b < n; ++b)
            byte = uint8_t(byte | ((link[i + b] != 0 ? 1 : 0) << b));
        Write(out, &byte, 1);
    }
}

// The record of facet i, its bits put straight into the output block.
static void WriteRecord(PackOutput* out, const StlModel& m, const PackHeader& h, const uint8_t* link, int32_t i)
{
    int32_t d[3];
    Differences(m, i, d);
    int32_t value[3];
    for (int k = 0; k < 3; ++k)
        value[k] = d[k] - h.minDiff[k];
    BitStream s;
    s.buf = ReserveOutput(out, kMaxRecordBytes + 1);
    ResetBits(&s);
    if (i == 0) {
        PutBits(Index(m.f[0], 0), BitLength(m.nVertex), &s);
        PutBits(value[1], h.width[1], &s);
        PutBits(value[2], h.width[2], &s);
    } else if (link[i] == 0) {
        for (int k = 0; k < 3; ++k)
            PutBits(value[k], h.width[k], &s);
    } else {
        const int32_t code = link[i] >> 1;
        const int32_t k = NewCorner(code & 3);
        PutBits(code, kEdgeCodeBits, &s);
        PutBits(value[k], h.width[k], &s);
    }
    out->used += size_t(BitStreamLength(s));
    out->length += BitStreamLength(s);
}

// Every facet's record, with its normal checked on the way. Returns
// kPackWritten, or kPackFailed after reporting a corner outside the vertex table.
static int32_t WriteRecords(PackOutput* out, const StlModel& m, const PackHeader& h, const uint8_t* link,
                            MeshDefects* defects)
{
    for (int32_t i = 0; i < m.nFacet; ++i) {
        PrefetchCorners(m, i + kPrefetchFacets);
        float e[kExpandedSize];
        if (ExpandFacet(e, m.f[i], m.v, m.nVertex) != 0) {
            ReportError(kFileFault, "Damaged internal Cloud file");
            return kPackFailed;
        }
        CountCheckResult(defects, FacetNormal(e, NormalMode::kCheck));
        WriteRecord(out, m, h, link, i);
    }
    return kPackWritten;
}

int32_t WritePackedModel(FILE* file, const char* name, const StlModel* model)
{
    const StlModel& m = *model;
    MeshDefects defects;
    printf("\nAnalaizing..");
    fflush(stdout);
    uint8_t* link = static_cast<uint8_t*>(calloc(size_t(m.nFacet) + 1, 1));
    PackOutput* out = new (std::nothrow) PackOutput{file, name, {}, 0, 0, false};
    if (link == nullptr || out == nullptr) {
        free(link);
        delete out;
        ReportError(kMsgNoMemory, nullptr);
        return kPackFailed;
    }
    Range range[3];
    LinkAndMeasure(m, link, range, &defects);
    const PackHeader h = BuildHeader(m, range);

    printf("\rWriting file %s", name);
    fflush(stdout);
    uint8_t head[kPackHeaderSize];
    EncodePackHeader(h, head);
    Write(out, head, kPackHeaderSize);
    WriteVertices(out, m);
    WriteLinkBitmap(out, link, m.nFacet);
    int32_t result = WriteRecords(out, m, h, link, &defects);
    free(link);
    if (result == kPackWritten) {
        PrintDefectSummary(defects);
        const double ratio = double(out->length) * 100 / (double(m.nFacet) * 50);
        printf("\nflen %" PRId64 " (%.1f%%)", out->length, ratio);
    }
    if (!Flush(out) && result == kPackWritten)
        result = kPackFailed;
    delete out;
    return result;
}

int32_t PackModel(const char* name, const StlModel* model)
{
    FILE* file = fopen(name, "wb");
    if (file == nullptr) {
        ReportError(kFileFault | kMsgReadError, name);
        return kPackFailed;
    }
    int32_t result = WritePackedModel(file, name, model);
    // A full disk often shows only when the last buffer is flushed.
    if (fclose(file) != 0 && result == kPackWritten) {
        ReportError(kMsgWriteError, name);
        result = kPackFailed;
    }
    return result;
}
