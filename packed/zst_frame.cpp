#include "packed/zst_frame.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header and the decoding of a frame's first blocks
#include <zstd.h>

#include "mesh/stl_model.h"
#include "packed/decoder.h"
#include "packed/pack_format.h"

// Below this many bytes a frame is compressed on the calling thread alone.
// Above it on worker threads, whose frame is the same for any number of them
// (but not the same as the calling thread's alone): the choice depends on the
// size only, so that the bytes never depend on the threads.
constexpr int64_t kThreadedBytes = int64_t(1) << 20;
constexpr int32_t kMaxWorkers = 64;
// The workers' share of the input: small ones keep every worker busy on
// meshes of a few million facets, at a cost of a few bytes in a thousand.
constexpr int kJobBytes = 1 << 20;
// The window a frame that holds no packed file may need to be checked.
constexpr int kCheckWindowLog = 23;
// Bit 4 of the frame header descriptor is unused: no encoder sets it, and a
// decoder ignores it, so a flipped one would otherwise go unnoticed.
constexpr uint8_t kUnusedHeaderBit = 0x10;

bool IsZstName(const char* name)
{
    const size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".zst") == 0;
}

bool HasZstMagic(const uint8_t* data, int64_t size)
{
    return size >= 4 && data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F && data[3] == 0xFD;
}

int32_t ParseZstLevel(const char* text)
{
    // No blanks nor '+' in front, which strtol would take.
    if (!isdigit(uint8_t(text[0])) && text[0] != '-')
        return kZstBadLevel;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value == 0 || value < ZSTD_minCLevel() ||
        value > ZSTD_maxCLevel())
        return kZstBadLevel;
    return int32_t(value);
}

uint8_t* MakeZstFrame(const uint8_t* data, int64_t size, int32_t level, int32_t threads, int64_t* frameSize)
{
    const size_t bound = ZSTD_compressBound(size_t(size));
    uint8_t* frame = static_cast<uint8_t*>(AllocateTable(bound));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    size_t written = 0;
    if (frame != nullptr && c != nullptr) {
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
        if (size >= kThreadedBytes) {
            ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, std::clamp(threads, 1, kMaxWorkers));
            ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, kJobBytes);
        }
        written = ZSTD_compress2(c, frame, bound, data, size_t(size));
    }
    ZSTD_freeCCtx(c);
    if (frame == nullptr || c == nullptr || ZSTD_isError(written)) {
        free(frame);
        return nullptr;
    }
    *frameSize = int64_t(written);
    return frame;
}

// The content size of exactly one frame with its content size and checksum
// and nothing behind it; -1 for anything else. No block, of at least 4 bytes
// with its header, holds more than ZSTD_BLOCKSIZE_MAX bytes: a frame that
// claims more than its blocks can hold is refused before anything is decoded.
static int64_t ContentSize(const uint8_t* frame, int64_t size)
{
    ZSTD_frameHeader h;
    if (!HasZstMagic(frame, size) || ZSTD_getFrameHeader(&h, frame, size_t(size)) != 0 ||
        h.frameType != ZSTD_frame || h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || !h.checksumFlag ||
        (frame[4] & kUnusedHeaderBit) != 0 || h.frameContentSize > uint64_t((size + 3) / 4) * ZSTD_BLOCKSIZE_MAX)
        return -1;
    const size_t whole = ZSTD_findFrameCompressedSize(frame, size_t(size));
    if (ZSTD_isError(whole) || whole != size_t(size))
        return -1;
    return int64_t(h.frameContentSize);
}

bool DecodeZstFrame(const uint8_t* frame, int64_t size, uint8_t* out, int64_t length)
{
    if (ContentSize(frame, size) != length)
        return false;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    const size_t got = d != nullptr ? ZSTD_decompressDCtx(d, out, size_t(length), frame, size_t(size)) : 0;
    ZSTD_freeDCtx(d);
    return d != nullptr && !ZSTD_isError(got) && got == size_t(length);
}

// Decodes the frame's first blocks into head until it holds want bytes or
// the frame ends (checksum verified then); *got says how many it holds.
// head has room for want bytes and one whole block more.
static int32_t DecodeHead(const uint8_t* frame, int64_t size, uint8_t* head, size_t want, size_t* got)
{
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (d == nullptr)
        return kFrameNoMemory;
    const size_t room = want + ZSTD_BLOCKSIZE_MAX;
    size_t at = 0;
    size_t out = 0;
    int32_t result = ZSTD_isError(ZSTD_decompressBegin(d)) ? kFrameDamaged : kUnframed;
    while (result == kUnframed && out < want) {
        const size_t need = ZSTD_nextSrcSizeToDecompress(d);
        if (need == 0)
            break;
        if (need > size_t(size) - at) {
            result = kFrameDamaged;  // the frame ends early
            break;
        }
        const size_t n = ZSTD_decompressContinue(d, head + out, room - out, frame + at, need);
        if (ZSTD_isError(n)) {
            result = kFrameDamaged;
            break;
        }
        at += need;
        out += n;
    }
    ZSTD_freeDCtx(d);
    *got = out;
    return result;
}

// Decodes the whole frame in small pieces, only to see that it is sound.
static int32_t CheckWhole(const uint8_t* frame, int64_t size)
{
    ZSTD_DCtx* d = ZSTD_createDCtx();
    const size_t room = ZSTD_DStreamOutSize();
    uint8_t* piece = static_cast<uint8_t*>(malloc(room));
    int32_t result = d == nullptr || piece == nullptr ? kFrameNoMemory : kFrameDamaged;
    if (result != kFrameNoMemory && !ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kCheckWindowLog))) {
        ZSTD_inBuffer in = {frame, size_t(size), 0};
        for (;;) {
            ZSTD_outBuffer out = {piece, room, 0};
            const size_t left = ZSTD_decompressStream(d, &out, &in);
            if (ZSTD_isError(left))
                break;
            if (left == 0) {
                result = in.pos == in.size ? kUnframed : kFrameDamaged;
                break;
            }
            if (in.pos == in.size && out.pos < out.size)
                break;  // the frame ends early
        }
    }
    free(piece);
    ZSTD_freeDCtx(d);
    return result;
}

// The most bytes a packed file of these counts can need: every facet after
// the first in the longest record its widths allow.
static int64_t MostBytes(const PackHeader& h)
{
    const Decoder d = MakeDecoder(nullptr, 0, h);
    const int64_t longest = std::max({d.fullLen, d.linkLen[0], d.linkLen[1], d.linkLen[2]});
    return d.recordsOffset + (h.nFacets > 0 ? d.firstLen + (int64_t(h.nFacets) - 1) * longest : 0);
}

int32_t UnframeZyp(uint8_t** data, int64_t* size, int64_t padding)
{
    const int64_t length = ContentSize(*data, *size);
    if (length < 0)
        return kFrameDamaged;
    uint8_t head[kPackHeaderSize + ZSTD_BLOCKSIZE_MAX];
    size_t got = 0;
    const int32_t headRead = DecodeHead(*data, *size, head, size_t(kPackHeaderSize), &got);
    if (headRead != kUnframed)
        return headRead;
    PackHeader h;
    DecodePackHeader(head, &h);
    const bool packed = got >= size_t(kPackHeaderSize) && HasSignature(head) && h.method == kPackMethod;
    if (packed && (!HeaderIsSound(h, kPackHeaderSize) || length > MostBytes(h)))
        return kFrameDamaged;
    // What says what the content is, or the whole of a packed file.
    const int64_t keep = packed ? length : std::min<int64_t>(length, kPackHeaderSize);
    uint8_t* content = static_cast<uint8_t*>(AllocateTable(size_t(keep + padding)));
    if (content == nullptr)
        return kFrameNoMemory;
    int32_t result = kUnframed;
    if (packed)
        result = DecodeZstFrame(*data, *size, content, length) ? kUnframed : kFrameDamaged;
    else {
        result = CheckWhole(*data, *size);
        memcpy(content, head, size_t(keep));
    }
    if (result != kUnframed) {
        free(content);
        return result;
    }
    memset(content + keep, 0, size_t(padding));
    free(*data);
    *data = content;
    *size = keep;
    return kUnframed;
}
