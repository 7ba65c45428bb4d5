#include "packed/unpack_stream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "common/console.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "mesh/stl_model.h"
#include "packed/decoder.h"
#include "packed/facet_normal.h"
#include "packed/unpacker.h"

// A thread of the write step for at least this many facets, and at most
// this many threads: the writing bounds the step, and more threads only
// take more buffers and get in its way.
constexpr int64_t kFacetsPerThread = 2 * int64_t(kStreamChunkFacets);
constexpr int32_t kMaxWriteThreads = 8;
// Chunk buffers a thread: one being filled while another waits to be written.
constexpr int64_t kSlotsPerThread = 2;

// A chunk buffer: the records laid out, and the chunk's indices, decoded
// first so that the corners can be fetched ahead.
struct ChunkSlot {
    uint8_t* records = nullptr;
    int32_t (*idx)[3] = nullptr;
    int64_t chunk = -1;  // the chunk it holds ready to be written, or -1
};
constexpr size_t kSlotBytes = size_t(kStreamChunkFacets) * (kStlRecordSize + 3 * sizeof(int32_t));

struct StreamUnpackState {
    PackedFile file;
    Decoder d;
    char header[kStlHeaderSize] = {};
    Vertex* v = nullptr;
    RecordCheckpoint* checkpoints = nullptr;  // of each chunk
    int64_t nChunks = 0;
    int32_t threads = 1;
    int64_t nSlots = 0;
    ChunkSlot* slots = nullptr;
    uint8_t* slotMemory = nullptr;
};

void ReleaseStreamUnpack(StreamUnpacker* u)
{
    StreamUnpackState* s = u->state;
    if (s == nullptr)
        return;
    free(s->file.data);
    free(s->v);
    free(s->checkpoints);
    free(s->slots);
    free(s->slotMemory);
    delete s;
    u->state = nullptr;
}

static bool AllocateStream(StreamUnpackState* s, int32_t threads)
{
    const int64_t n = s->d.nFacets;
    s->nChunks = (n + kStreamChunkFacets - 1) / kStreamChunkFacets;
    s->threads = ThreadsFor(n, kFacetsPerThread, std::min(threads, kMaxWriteThreads));
    s->nSlots = std::min(s->nChunks, kSlotsPerThread * s->threads);
    s->v = static_cast<Vertex*>(AllocateTable((size_t(s->d.nVertices) + 1) * sizeof(Vertex)));
    s->checkpoints = static_cast<RecordCheckpoint*>(malloc((size_t(s->nChunks) + 1) * sizeof(RecordCheckpoint)));
    s->slots = static_cast<ChunkSlot*>(malloc((size_t(s->nSlots) + 1) * sizeof(ChunkSlot)));
    s->slotMemory = static_cast<uint8_t*>(AllocateTable(size_t(s->nSlots) * kSlotBytes + 1));
    if (s->v == nullptr || s->checkpoints == nullptr || s->slots == nullptr || s->slotMemory == nullptr)
        return false;
    for (int64_t k = 0; k < s->nSlots; ++k) {
        uint8_t* bytes = s->slotMemory + size_t(k) * kSlotBytes;
        s->slots[k].records = bytes;
        s->slots[k].idx = reinterpret_cast<int32_t(*)[3]>(bytes + size_t(kStreamChunkFacets) * kStlRecordSize);
        s->slots[k].chunk = -1;
    }
    return true;
}

// Takes the file over (its data is released with the unpacker).
static int32_t StartFrom(StreamUnpacker* u, const PackedFile& file, int32_t threads)
{
    StreamUnpackState* s = new (std::nothrow) StreamUnpackState;
    if (s == nullptr) {
        free(file.data);
        ReportError(kMsgNoMemory, nullptr);
        return kUnpackFailed;
    }
    u->state = s;
    s->file = file;
    s->d = MakeDecoder(file.data, file.size, file.header);
    StlHeaderText(file.header, s->header);
    if (!AllocateStream(s, threads)) {
        ReleaseStreamUnpack(u);
        ReportError(kMsgNoMemory, nullptr);
        return kUnpackFailed;
    }
    // The vertex section is decoded beside the records, on a thread of its
    // own when the mesh is worth several.
    int32_t result = kUnpacked;
    RunTeam(s->threads > 1 ? 2 : 1, [&](Team& team, int32_t member) {
        if (member == 0) {
            int32_t decoded = 0;
            result = DecodeRecords(s->d, CornerStore(), s->checkpoints, kStreamChunkFacets, &decoded);
        }
        if (member == 1 || team.size == 1)
            DecodeVertices(s->file.data + kPackHeaderSize, s->d.nVertices, s->v);
    });
    if (result != kUnpacked)
        ReleaseStreamUnpack(u);
    return result;
}

int32_t StartStreamUnpack(StreamUnpacker* u, const char* zypName, int32_t threads)
{
    ReleaseStreamUnpack(u);
    PackedFile file;
    if (OpenPackedFile(zypName, zypName, &file, threads) != kUnpacked)
        return kUnpackFailed;
    return StartFrom(u, file, threads);
}

int32_t StartStreamUnpackFile(StreamUnpacker* u, FILE* stream, const char* name, int32_t threads)
{
    ReleaseStreamUnpack(u);
    PackedFile file;
    const int32_t result = ReadPackedFile(stream, name, &file, threads);
    if (result != kUnpacked)
        return result;
    return StartFrom(u, file, threads);
}

static int64_t ChunkFacets(const StreamUnpackState& s, int64_t chunk)
{
    return std::min<int64_t>(kStreamChunkFacets, s.d.nFacets - chunk * kStreamChunkFacets);
}

// Decodes a chunk's records again from its checkpoint (the start step found
// every one sound) and lays out its STL records, each normal computed as
// the model's unpacker computes it.
static void EncodeChunk(const StreamUnpackState& s, int64_t chunk, const ChunkSlot& slot)
{
    const int32_t first = int32_t(chunk * kStreamChunkFacets);
    const int32_t n = int32_t(ChunkFacets(s, chunk));
    int64_t offset = s.checkpoints[chunk].offset;
    int32_t prev[3];
    memcpy(prev, s.checkpoints[chunk].prev, sizeof prev);
    int32_t badHalves = 0;
    DecodeRun(s.d, first, n, prev, &offset, slot.idx, &badHalves);
    for (int32_t j = 0; j < n; ++j) {
        if (j + kPrefetchFacets < n)
            for (int c = 0; c < 3; ++c)
                __builtin_prefetch(&s.v[slot.idx[j + kPrefetchFacets][c]]);
        float e[kExpandedSize] = {};
        for (int c = 0; c < 3; ++c) {
            const Vertex& p = s.v[slot.idx[j][c]];
            e[3 + 3 * c] = p.x;
            e[4 + 3 * c] = p.y;
            e[5 + 3 * c] = p.z;
        }
        FacetNormal(e, NormalMode::kSet);
        StlRecord record;
        memcpy(record.normal, e, sizeof record.normal);
        memcpy(record.vertex, e + 3, sizeof record.vertex);
        record.attribute = 0;
        EncodeStlRecord(record, slot.records + size_t(j) * kStlRecordSize);
    }
}

// The write step's shared state. Chunks are claimed in order; chunk c goes
// into slot c mod nSlots once chunk c - nSlots has been written. A thread
// that finishes a chunk while no other is writing writes every chunk ready
// in order, so the output is written in order by one thread at a time.
struct Pipeline {
    std::mutex lock;
    std::condition_variable progress;
    int64_t claimed = 0;
    int64_t written = 0;
    bool writing = false;
    bool failed = false;
    int64_t unsynced = 0;  // bytes written since the last writeback began
};

// Every this many bytes the writer starts writing them to disk, so that the
// output's final sync waits for the last stretch only.
constexpr int64_t kWritebackBytes = int64_t(32) << 20;

// Called with the lock held, which it gives up while it writes.
static void WriteReadyChunks(StreamUnpackState& s, Pipeline& p, FILE* file, std::unique_lock<std::mutex>& held)
{
    p.writing = true;
    for (;;) {
        ChunkSlot& slot = s.slots[p.written % s.nSlots];
        if (p.failed || slot.chunk != p.written)
            break;
        const size_t bytes = size_t(ChunkFacets(s, slot.chunk)) * kStlRecordSize;
        held.unlock();
        const bool ok = fwrite(slot.records, 1, bytes, file) == bytes;
        p.unsynced += int64_t(bytes);
        if (ok && p.unsynced >= kWritebackBytes) {
            StartWriteback(file);
            p.unsynced = 0;
        }
        held.lock();
        slot.chunk = -1;
        ++p.written;
        p.failed = p.failed || !ok;
        p.progress.notify_all();
    }
    p.writing = false;
}

static void RunChunks(StreamUnpackState& s, Pipeline& p, FILE* file)
{
    std::unique_lock<std::mutex> held(p.lock);
    while (!p.failed && p.claimed < s.nChunks) {
        const int64_t chunk = p.claimed++;
        p.progress.wait(held, [&] { return p.failed || chunk < p.written + s.nSlots; });
        if (p.failed)
            break;
        ChunkSlot& slot = s.slots[chunk % s.nSlots];
        held.unlock();
        EncodeChunk(s, chunk, slot);
        held.lock();
        slot.chunk = chunk;
        if (!p.writing)
            WriteReadyChunks(s, p, file, held);
    }
}

// A regular file given its final length first is written much faster: its
// blocks are found at once instead of write by write. Only a hint, but a disk
// without room for it stops the run at once instead of filling first (false).
// Not asked beyond the process's file size limit, which must strike where the
// writes reach it. The zeros it leaves are never seen under the output's name:
// the file is renamed onto it only once complete and synced.
static bool Reserve(FILE* file, int64_t bytes)
{
#if defined(__linux__)
    const int fd = fileno(file);
    const long at = ftell(file);
    struct stat info;
    if (fd < 0 || at < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && uint64_t(at + bytes) > uint64_t(limit.rlim_cur)))
        return true;
    return fallocate(fd, 0, at, bytes) == 0 || (errno != ENOSPC && errno != EDQUOT);
#else
    (void)file;
    (void)bytes;
    return true;
#endif
}

int32_t WriteStreamUnpack(StreamUnpacker* u, FILE* file, const char* name)
{
    StreamUnpackState& s = *u->state;
    uint8_t head[kStlHeadSize];
    memcpy(head, s.header, kStlHeaderSize);
    StoreLe32(head + kStlHeaderSize, uint32_t(s.d.nFacets));
    bool written = Reserve(file, kStlHeadSize + int64_t(kStlRecordSize) * s.d.nFacets) &&
                   fwrite(head, 1, kStlHeadSize, file) == size_t(kStlHeadSize);
    if (written) {
        Pipeline p;
        RunTeam(s.threads, [&](Team&, int32_t) { RunChunks(s, p, file); });
        written = !p.failed && p.written == s.nChunks;
    }
    if (!written) {
        ReportError(kMsgWriteError, name);
        return kUnpackFailed;
    }
    return kUnpacked;
}

int32_t UnpackToStl(const char* zypName, const char* stlName, int32_t threads)
{
    StreamUnpacker u;
    if (StartStreamUnpack(&u, zypName, threads) != kUnpacked)
        return kUnpackFailed;
    ConsolePrint("\nWrite STL: ");
    ConsoleFlush();
    // The STL file appears whole or not at all (a device named as the output
    // is written in place). A new one takes the packed file's permission bits.
    int32_t result = kUnpackFailed;
    OutputFile out;
    if (CreateOutput(stlName, zypName, true, &out) != kOutputCreated) {
        ReportOpenFailure(kFileFault | kMsgFileNotFound, stlName, Fault::kCannotWrite);
    } else {
        result = WriteStreamUnpack(&u, OutputStream(out), stlName);
        if (result == kUnpacked && !(SyncOutput(&out) && PlaceOutput(&out))) {
            ReportError(kMsgWriteError, stlName);
            result = kUnpackFailed;
        }
    }
    ReleaseStreamUnpack(&u);
    return result;
}
