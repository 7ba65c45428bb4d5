#include "packed/unpacker.h"

#include <cstdlib>
#include <cstring>

#include "common/report_error.h"
#include "packed/bitstream.h"
#include "packed/facet_normal.h"
#include "packed/pack_format.h"
#include "packed/unpack_old.h"

// The whole file is read into memory first: its length bounds every count
// before anything is allocated, and every record is checked to lie inside it.

// The facet before which a progress dot is printed, as the program always has.
constexpr int32_t kDotFacet = 6567;
// Printed for an edge-code half of 3 (a word in code page 866).
static const char kBadCodeMark[] = "\xA1\xEF\xAA\xA0";
constexpr int64_t kReadPadding = 4;

// Reads the rest of a stream into a new buffer with 4 zero bytes beyond its
// *size bytes (the bit reader loads 4 bytes at a time). Returns null after
// reporting that memory ran out or that the stream cannot be read.
static uint8_t* ReadWholeStream(FILE* file, const char* name, int64_t* size)
{
    // Start from the stream's length where it has one, so that a regular file
    // is read with one allocation; grow for anything else.
    int64_t capacity = 1 << 16;
    const long start = ftell(file);
    if (start >= 0 && fseek(file, 0, SEEK_END) == 0) {
        const long end = ftell(file);
        if (end >= start)
            capacity = int64_t(end - start) + 1;
        fseek(file, start, SEEK_SET);
    }
    uint8_t* data = static_cast<uint8_t*>(AllocateTable(size_t(capacity + kReadPadding)));
    int64_t length = 0;
    while (data != nullptr) {
        length += int64_t(fread(data + length, 1, size_t(capacity - length), file));
        if (length < capacity)
            break;
        capacity *= 2;
        uint8_t* grown = static_cast<uint8_t*>(ResizeTable(data, size_t(capacity + kReadPadding)));
        if (grown == nullptr)
            free(data);
        data = grown;
    }
    if (data == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return nullptr;
    }
    if (ferror(file)) {
        free(data);
        ReportError(kFileFault | kMsgReadError, name);
        return nullptr;
    }
    memset(data + length, 0, size_t(kReadPadding));
    *size = length;
    return data;
}

static int32_t Damaged()
{
    ReportError(kFileFault, "Damaged ZYP file");
    return kUnpackFailed;
}

// Decoding state derived once from the header.
struct Decoder {
    const uint8_t* data;
    int64_t size;
    int32_t nVertices;
    int32_t indexBits;
    int32_t width[3];
    int64_t minDiff[3];
    int64_t firstLen;
    int64_t fullLen;
    int64_t linkLen[3];
};

// True modulo: the result lies in 0 .. 2^bits - 1 even for a negative sum.
static int64_t Modulo(int64_t value, int32_t bits)
{
    const int64_t m = int64_t(1) << bits;
    return ((value % m) + m) % m;
}

// Corners 1 and 2: a negative sum takes one correction by 2^width.
static int64_t Corrected(int64_t value, int32_t bits)
{
    return value < 0 ? value + (int64_t(1) << bits) : value;
}

// Decodes the record of facet i at *offset into idx. Returns kUnpacked, or
// kUnpackFailed after reporting a damaged file.
static int32_t DecodeFacet(const Decoder& d, int32_t i, bool linked, const int32_t prev[3], int64_t* offset,
                           int64_t idx[3])
{
    BitReader s;
    s.buf = d.data + *offset;
    int64_t length;
    if (!linked) {
        length = i == 0 ? d.firstLen : d.fullLen;
        if (*offset + length > d.size)
            return Damaged();
        if (i == 0)
            idx[0] = GetBits(d.indexBits, &s);
        else
            idx[0] = Modulo(GetBits(d.width[0], &s) + d.minDiff[0] + prev[0], d.indexBits);
        idx[1] = Corrected(GetBits(d.width[1], &s) + d.minDiff[1] + idx[0], d.width[1]);
        idx[2] = Corrected(GetBits(d.width[2], &s) + d.minDiff[2] + idx[1], d.width[2]);
    } else {
        if (*offset + 1 > d.size)
            return Damaged();
        const int32_t code = GetBits(kEdgeCodeBits, &s);
        const int32_t a = code & 3;
        const int32_t b = code >> 2;
        // The Packer never writes a half of 3: mark it as the program always
        // has, then refuse the file rather than invent a facet.
        if (b == 3)
            printf("%s", kBadCodeMark);
        if (a == 3)
            printf("%s", kBadCodeMark);
        if (a == 3 || b == 3)
            return Damaged();
        const int64_t p = prev[b];
        const int64_t q = prev[(b + 1) % 3];
        const int32_t k = NewCorner(a);
        length = d.linkLen[k];
        if (*offset + length > d.size)
            return Damaged();
        const int64_t stored = GetBits(d.width[k], &s) + d.minDiff[k];
        switch (a) {
        case 0:
            idx[0] = q;
            idx[1] = p;
            idx[2] = Corrected(stored + p, d.width[2]);
            break;
        case 1:
            idx[1] = q;
            idx[2] = p;
            idx[0] = Modulo(stored + prev[0], d.indexBits);
            break;
        default:
            idx[2] = q;
            idx[0] = p;
            idx[1] = Corrected(stored + p, d.width[1]);
            break;
        }
    }
    // Checked in full before the index is stored: a value beyond the table
    // must never pass as a smaller one after masking.
    for (int c = 0; c < 3; ++c)
        if (idx[c] < 0 || idx[c] >= d.nVertices)
            return Damaged();
    *offset += length;
    return kUnpacked;
}

static Decoder MakeDecoder(const uint8_t* data, int64_t size, const PackHeader& h)
{
    Decoder d;
    d.data = data;
    d.size = size;
    d.nVertices = h.nVertices;
    d.indexBits = BitLength(h.nVertices);
    for (int k = 0; k < 3; ++k) {
        d.width[k] = h.width[k];
        d.minDiff[k] = h.minDiff[k];
        d.linkLen[k] = RecordBytes(kEdgeCodeBits + d.width[k]);
    }
    d.firstLen = RecordBytes(d.indexBits + d.width[1] + d.width[2]);
    d.fullLen = RecordBytes(d.width[0] + d.width[1] + d.width[2]);
    return d;
}

// The smallest file the counts allow: a count the file cannot hold is a
// damaged header, found before anything is allocated.
static bool CountsFit(const Decoder& d, int64_t nFacets)
{
    int64_t least = kPackHeaderSize + int64_t(kVertexRecordSize) * d.nVertices + BitmapBytes(nFacets);
    if (nFacets > 0)
        least += d.firstLen + (d.fullLen > 0 ? nFacets - 1 : 0);
    return least <= d.size;
}

static int32_t AllocateTables(StlModel* model, const PackHeader& h)
{
    model->nVertex = h.nVertices;
    model->nFacet = h.nFacets;
    model->v = static_cast<Vertex*>(AllocateZeroedTable(size_t(h.nVertices) + 1, sizeof(Vertex)));
    model->f = static_cast<Facet*>(AllocateZeroedTable(size_t(h.nFacets) + 2, sizeof(Facet)));
    if (model->v == nullptr || model->f == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return kUnpackFailed;
    }
    return kUnpacked;
}

static void DecodeVertices(const uint8_t* p, StlModel* model)
{
    uint32_t ref[3] = {0, 0, 0};
    for (int32_t k = 0; k < model->nVertex; ++k, p += kVertexRecordSize) {
        const uint32_t stored[3] = {LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8)};
        DeltaUnpack(ref, stored, ref, 3);
        memcpy(&model->v[k], ref, sizeof ref);
    }
}

// Decodes the facet records from *offset on, behind the link bitmap. Stops at
// the first damaged record; *decoded counts the facets decoded before it.
static int32_t DecodeFacets(const Decoder& d, const uint8_t* bitmap, int64_t offset, StlModel* model,
                            int32_t* decoded)
{
    if (model->nFacet > 0 && (bitmap[0] & 1) != 0)
        return Damaged();  // facet 0 has no facet before it to link to
    int32_t prev[3] = {0, 0, 0};
    for (int32_t i = 0; i < model->nFacet; ++i) {
        if (i == kDotFacet)
            printf(".");
        const bool linked = ((bitmap[i >> 3] >> (i & 7)) & 1) != 0;
        int64_t idx[3];
        if (DecodeFacet(d, i, linked, prev, &offset, idx) != kUnpacked)
            return kUnpackFailed;
        for (int c = 0; c < 3; ++c) {
            model->f[i].iVertex[c] = int32_t(idx[c]);
            prev[c] = int32_t(idx[c]);
        }
        *decoded = i + 1;
    }
    return kUnpacked;
}

// The normals in a pass of their own: every index is known by now, so the
// corners can be fetched ahead, and the facets' computations overlap.
static void SetNormals(StlModel* model, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        PrefetchCorners(*model, i + kPrefetchFacets);
        Facet& facet = model->f[i];
        float e[kExpandedSize];
        ExpandFacet(e, facet, model->v, model->nVertex);
        FacetNormal(e, NormalMode::kSet);
        memcpy(facet.normal, e, sizeof facet.normal);
    }
}

static int32_t DecodeModel(const uint8_t* data, int64_t size, const PackHeader& h, StlModel* model)
{
    const Decoder d = MakeDecoder(data, size, h);
    if (!CountsFit(d, h.nFacets))
        return Damaged();
    if (AllocateTables(model, h) != kUnpacked)
        return kUnpackFailed;
    const int64_t bitmapOffset = kPackHeaderSize + int64_t(kVertexRecordSize) * h.nVertices;
    DecodeVertices(data + kPackHeaderSize, model);
    int32_t decoded = 0;
    const int32_t result =
        DecodeFacets(d, data + bitmapOffset, bitmapOffset + BitmapBytes(h.nFacets), model, &decoded);
    // Facets decoded before a damaged one keep their normals too.
    SetNormals(model, decoded);
    return result;
}

// Counts that are not negative, at most 2^24 vertices, widths of 0 to 25 bits.
static bool HeaderIsSound(const PackHeader& h, int64_t size)
{
    if (size < kPackHeaderSize || h.nFacets < 0 || h.nVertices < 0 || h.nVertices > kMaxVertices)
        return false;
    for (int k = 0; k < 3; ++k)
        if (h.width[k] < 0 || h.width[k] > kMaxFieldBits)
            return false;
    return true;
}

int32_t UnpackFile(FILE* file, const char* name, StlModel* model)
{
    int64_t size = 0;
    uint8_t* data = ReadWholeStream(file, name, &size);
    if (data == nullptr)
        return kUnpackFailed;
    int32_t result = kUnpackFailed;
    PackHeader h;
    uint8_t head[kPackHeaderSize] = {};
    memcpy(head, data, size_t(size < kPackHeaderSize ? size : kPackHeaderSize));
    DecodePackHeader(head, &h);
    if (!HasSignature(head)) {
        ReportError(kMsgNone, "Invalid file format");
    } else if (size < kOffFacets) {
        Damaged();
    } else if (h.method == kOldPackMethod) {
        result = kUnpackOldMethod;
    } else if (h.method != kPackMethod) {
        ReportError(kMsgNone, "Sorry, unknown pack method");
    } else if (!HeaderIsSound(h, size)) {
        Damaged();
    } else {
        // The header text stops at its first zero byte or after 80 bytes.
        memset(model->header, 0, sizeof model->header);
        memcpy(model->header, h.stlHeader, strnlen(h.stlHeader, sizeof h.stlHeader));
        result = DecodeModel(data, size, h, model);
    }
    free(data);
    return result;
}

int32_t Unpack(const char* name, StlModel* model)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        ReportError(kFileFault | kMsgReadError, name);
        return kUnpackFailed;
    }
    printf("\nReading file %s", name);
    const int32_t result = UnpackFile(file, name, model);
    fclose(file);
    if (result == kUnpackOldMethod)
        return UnpackOld(name, model);
    return result;
}
