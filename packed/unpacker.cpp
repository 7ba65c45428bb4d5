#include "packed/unpacker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/parallel.h"
#include "common/input_file.h"
#include "common/read_at.h"
#include "common/report_error.h"
#include "packed/bitstream.h"
#include "packed/decoder.h"
#include "packed/facet_normal.h"
#include "packed/pack_format.h"
#include "packed/unpack_old.h"
#include "packed/zst_frame.h"

// The whole file is read into memory first: its length bounds every count
// before anything is allocated, and every record is checked to lie inside it.

// A regular file is read on several threads when each gets this much.
constexpr int64_t kReadPieceBytes = int64_t(4) << 20;

// What is known of a stream's length before it is read: false for a stream
// that is no file's content (a folder). Otherwise *capacity is one byte more
// than the stream holds where that is known (the length of a regular file
// from fstat, of a stream over memory from its end), so that it is read with
// one allocation, and 64 KiB for anything else; *regular says whether it is
// a regular file.
static bool FirstCapacity(FILE* file, int64_t* capacity, bool* regular)
{
    *capacity = 1 << 16;
    *regular = false;
    const int fd = fileno(file);
    if (fd >= 0) {
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
            return false;
        *regular = S_ISREG(info.st_mode);
        const off_t start = *regular ? ftello(file) : -1;
        if (start >= 0 && info.st_size >= 0 && info.st_size - start < kMaxStreamBytes)
            *capacity = std::max<int64_t>(int64_t(info.st_size - start), 0) + 1;
        return true;
    }
    // A stream of the C library's over memory has no descriptor.
    const off_t start = ftello(file);
    if (start >= 0 && fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (end >= start && end - start < kMaxStreamBytes)
            *capacity = int64_t(end - start) + 1;
        return fseeko(file, start, SEEK_SET) == 0;
    }
    return true;
}

// Reads length bytes of a regular file from offset start in pieces, one a
// thread: the copying and the clearing of fresh pages, most of the cost of a
// large read, are then shared. Returns how many bytes from start on were read
// without a gap (fewer than length when the file shrank), or -1 after a read
// error.
int64_t ReadPieces(int fd, int64_t start, uint8_t* data, int64_t length, int32_t threads)
{
    int64_t got[64];
    const int64_t pieces = std::min<int64_t>(ThreadsFor(length, kReadPieceBytes, threads), 64);
    ParallelFor(threads, pieces, [&](int64_t k) {
        const int64_t begin = length * k / pieces;
        const int64_t end = length * (k + 1) / pieces;
        got[k] = ReadAt(fd, start + begin, end - begin, data + begin);
    });
    int64_t total = 0;
    for (int64_t k = 0; k < pieces; ++k) {
        if (got[k] < 0)
            return -1;
        total += got[k];
        if (got[k] < length * (k + 1) / pieces - length * k / pieces)
            break;
    }
    return total;
}

uint8_t* ReadWholeStream(FILE* file, int64_t* size, int32_t* failure, int32_t threads)
{
    int64_t capacity = 0;
    bool regular = false;
    if (!FirstCapacity(file, &capacity, &regular)) {
        *failure = kMsgReadError;
        return nullptr;
    }
    const int64_t start = ftello(file);
    uint8_t* data = static_cast<uint8_t*>(AllocateTable(size_t(capacity + kReadPadding)));
    int64_t length = 0;
    // A large regular file is read in pieces first; the loop below then reads
    // what lies beyond them (nothing, unless the file is longer than it says).
    if (data != nullptr && start >= 0 && ThreadsFor(capacity - 1, kReadPieceBytes, threads) > 1 && regular) {
        length = ReadPieces(fileno(file), start, data, capacity - 1, threads);
        if (length < 0 || fseeko(file, off_t(start + length), SEEK_SET) != 0) {
            free(data);
            *failure = kMsgReadError;
            return nullptr;
        }
    }
    while (data != nullptr) {
        length += int64_t(fread(data + length, 1, size_t(capacity - length), file));
        if (length < capacity)
            break;
        // A regular file longer than fstat says (one of /sys, or one that
        // grows while it is read) is not read without end.
        if (regular || capacity >= kMaxStreamBytes / 2) {
            free(data);
            *failure = regular ? kMsgReadError : kMsgNoMemory;
            return nullptr;
        }
        capacity *= 2;
        uint8_t* grown = static_cast<uint8_t*>(ResizeTable(data, size_t(capacity + kReadPadding)));
        if (grown == nullptr)
            free(data);
        data = grown;
    }
    if (data == nullptr) {
        *failure = kMsgNoMemory;
        return nullptr;
    }
    if (ferror(file)) {
        free(data);
        *failure = kMsgReadError;
        return nullptr;
    }
    memset(data + length, 0, size_t(kReadPadding));
    *size = length;
    return data;
}

static int32_t Damaged()
{
    ReportMessage(Message::kDamagedZyp);
    return kUnpackFailed;
}

int32_t ReadPackedFile(FILE* stream, const char* name, PackedFile* file, int32_t threads)
{
    int64_t size = 0;
    int32_t failure = kMsgNone;
    uint8_t* data = ReadWholeStream(stream, &size, &failure, threads);
    if (data == nullptr) {
        ReportError(failure == kMsgNoMemory ? kMsgNoMemory : kFileFault | kMsgReadError,
                    failure == kMsgNoMemory ? nullptr : name);
        return kUnpackFailed;
    }
    // A packed file inside a zstd frame reads as the plain file it holds.
    const bool framed = HasZstMagic(data, size);
    const int32_t unframed = framed ? UnframeZyp(&data, &size, kReadPadding) : kUnframed;
    if (unframed != kUnframed) {
        free(data);
        if (unframed == kFrameDamaged)
            return Damaged();
        ReportError(kMsgNoMemory, nullptr);
        return kUnpackFailed;
    }
    int32_t result = kUnpackFailed;
    PackHeader h;
    uint8_t head[kPackHeaderSize] = {};
    memcpy(head, data, size_t(size < kPackHeaderSize ? size : kPackHeaderSize));
    DecodePackHeader(head, &h);
    if (!HasSignature(head)) {
        ReportMessage(Message::kInvalidFormat);
    } else if (size < kOffFacets) {
        Damaged();
    } else if (h.method == kOldPackMethod) {
        // Told here for a frame: the old method's reader reads the file anew.
        if (framed)
            ReportMessage(Message::kOldMethod);
        result = framed ? kUnpackFailed : kUnpackOldMethod;
    } else if (h.method != kPackMethod) {
        ReportMessage(Message::kUnknownMethod);
    } else if (!HeaderIsSound(h, size) || !CountsFit(MakeDecoder(data, size, h))) {
        // A count the file cannot hold is a damaged header, found before
        // anything is allocated.
        Damaged();
    } else {
        result = kUnpacked;
    }
    if (result != kUnpacked) {
        free(data);
        return result;
    }
    file->data = data;
    file->size = size;
    file->header = h;
    return kUnpacked;
}

int32_t OpenPackedFile(const char* path, const char* name, PackedFile* file, int32_t threads)
{
    int32_t result = kUnpackFailed;
    {
        InputFile in;
        if (OpenInputReported(path, name, kFileFault | kMsgReadError, &in) != kInputOpened)
            return kUnpackFailed;
        ConsolePrint("\nReading file %s", name);
        result = ReadPackedFile(in.file, name, file, threads);
    }
    if (result == kUnpackOldMethod)
        return UnpackOldNamed(path, name);
    return result;
}

void StlHeaderText(const PackHeader& h, char text[kStlHeaderSize])
{
    // The header text stops at its first zero byte or after 80 bytes.
    memset(text, 0, kStlHeaderSize);
    memcpy(text, h.stlHeader, strnlen(h.stlHeader, sizeof h.stlHeader));
}

void DecodeVertices(const uint8_t* section, int32_t n, Vertex* out)
{
    uint32_t ref[3] = {0, 0, 0};
    for (int32_t k = 0; k < n; ++k, section += kVertexRecordSize) {
        const uint32_t stored[3] = {LoadLe32(section), LoadLe32(section + 4), LoadLe32(section + 8)};
        DeltaUnpack(ref, stored, ref, 3);
        memcpy(&out[k], ref, sizeof ref);
    }
}

// Facets decoded in one run by DecodeRecords.
constexpr int32_t kRunFacets = 1024;

CornerStore IntoFacets(Facet* facets)
{
    CornerStore c;
    c.context = facets;
    c.store = [](void* context, int32_t first, int32_t n, const int32_t (*idx)[3]) {
        Facet* f = static_cast<Facet*>(context) + first;
        for (int32_t j = 0; j < n; ++j)
            memcpy(f[j].iVertex, idx[j], sizeof idx[j]);
    };
    return c;
}

int32_t DecodeRecords(const Decoder& d, const CornerStore& corners, RecordCheckpoint* checkpoints, int32_t every,
                      int32_t* decoded)
{
    int32_t prev[3] = {0, 0, 0};
    int64_t offset = d.recordsOffset;
    int32_t nextCheckpoint = 0;
    int32_t idx[kRunFacets][3];
    for (int32_t i = 0; i < d.nFacets;) {
        if (i == kDotFacet)
            ConsolePrint(".");
        if (checkpoints != nullptr && i == nextCheckpoint) {
            RecordCheckpoint& c = checkpoints[i / every];
            c.offset = offset;
            memcpy(c.prev, prev, sizeof prev);
            nextCheckpoint += every;
        }
        // A run ends at the dot and at a checkpoint.
        int32_t end = std::min(d.nFacets - i, kRunFacets) + i;
        if (i < kDotFacet)
            end = std::min(end, kDotFacet);
        if (checkpoints != nullptr)
            end = std::min(end, nextCheckpoint);
        int32_t badHalves = 0;
        const int32_t n = DecodeRun(d, i, end - i, prev, &offset, corners.store != nullptr ? idx : nullptr, &badHalves);
        if (corners.store != nullptr && n > 0)
            corners.store(corners.context, i, n, idx);
        i += n;
        if (i < end) {
            // The packer never writes a half of 3: it is marked as the
            // program always has, and the file is refused rather than a
            // facet invented.
            if ((badHalves & kBadHalfB) != 0)
                ConsolePrint("%s", kBadCodeMark);
            if ((badHalves & kBadHalfA) != 0)
                ConsolePrint("%s", kBadCodeMark);
            *decoded = i;
            return Damaged();
        }
    }
    *decoded = d.nFacets;
    return kUnpacked;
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

static int32_t DecodeModel(const PackedFile& file, StlModel* model)
{
    StlHeaderText(file.header, model->header);
    if (AllocateTables(model, file.header) != kUnpacked)
        return kUnpackFailed;
    DecodeVertices(file.data + kPackHeaderSize, model->nVertex, model->v);
    int32_t decoded = 0;
    const int32_t result = DecodeRecords(MakeDecoder(file.data, file.size, file.header), IntoFacets(model->f), nullptr, 0, &decoded);
    // Facets decoded before a damaged one keep their normals too.
    SetNormals(model, decoded);
    return result;
}

// Decodes a file that was read (when read says so) and lets go of its bytes.
static int32_t DecodeRead(int32_t read, PackedFile* file, StlModel* model)
{
    const int32_t result = read == kUnpacked ? DecodeModel(*file, model) : read;
    free(file->data);
    return result;
}

int32_t UnpackFile(FILE* stream, const char* name, StlModel* model)
{
    PackedFile file;
    const int32_t read = ReadPackedFile(stream, name, &file, 1);
    return DecodeRead(read, &file, model);
}

int32_t UnpackFileNamed(const char* path, const char* name, StlModel* model)
{
    PackedFile file;
    const int32_t read = OpenPackedFile(path, name, &file, 1);
    return DecodeRead(read, &file, model);
}
