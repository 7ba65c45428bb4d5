#include "stl/ascii_chunks.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

#include "common/parallel.h"
#include "common/read_at.h"
#include "common/stl_format.h"
#include "stl/number_convert.h"

namespace {

// The shortest facet: 23 words of 53 letters and 12 digits in all, each
// followed by a separator.
constexpr int64_t kLeastFacetBytes = 88;
// A thread is started for every so many windows.
constexpr int64_t kWindowsPerThread = 4;
// Starts of chunks that take no part in the chain: a window without a place
// where a facet may start is passed over; one that could not be read ends it.
constexpr int64_t kNoStart = -1;
constexpr int64_t kUnread = -2;

struct Chunk {
    int64_t start = kNoStart;
    int64_t end = 0;  // where it left off
    int32_t facets = 0;
    const uint8_t* loop = nullptr;  // the last facet's words, in the window
    const uint8_t* endfacet = nullptr;
};

struct Slot {
    uint8_t* text = nullptr;
    uint8_t* records = nullptr;
    int64_t maxFacets = 0;
    Chunk chunk;
    bool ready = false;  // read, not yet joined
};

// Bytes of the text from offset on, held in memory.
struct Span {
    const uint8_t* bytes;
    int64_t offset;
    const uint8_t* end;
    const uint8_t* At(int64_t at) const { return bytes + (at - offset); }
    int64_t OffsetOf(const uint8_t* p) const { return offset + (p - bytes); }
};

inline const uint8_t* SkipBlanks(const uint8_t* p, const uint8_t* end)
{
    while (p < end && IsSpace(*p))
        ++p;
    return p;
}

// The keyword (lower case) as a whole word after white space, followed by
// white space: p moves behind it. Letters match in either case (setting bit
// 5 makes a capital small and turns no other byte into a small letter); a
// word holding a zero byte never matches.
template <size_t N>
inline bool TakeKeyword(const uint8_t*& p, const uint8_t* end, const char (&keyword)[N])
{
    constexpr size_t n = N - 1;
    const uint8_t* q = SkipBlanks(p, end);
    if (end - q <= ptrdiff_t(n))
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((q[i] | 0x20) != uint8_t(keyword[i]))
            return false;
    if (!IsSpace(q[n]))
        return false;
    p = q + n;
    return true;
}

// A word that "%f" takes whole: a sign, digits with at most one point among
// them, then perhaps an exponent with its digits.
bool IsPlainDecimal(const char* p, const char* end)
{
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    int digits = 0;
    bool dot = false;
    for (; p < end; ++p) {
        if (IsDigit(*p))
            ++digits;
        else if (*p == '.' && !dot)
            dot = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (p < end && Lower(*p) == 'e') {
        ++p;
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        const char* exponent = p;
        while (p < end && IsDigit(*p))
            ++p;
        if (p == exponent)
            return false;
    }
    return p == end;
}

// Three numbers converted as the scanner's "%f" converts them: one that
// ShortDecimal takes whole up to white space in one pass, any other plain
// decimal word of fewer than 64 characters with ConvertNumber.
inline bool TakeNumbers(const uint8_t*& p, const uint8_t* end, float values[3], Text* scratch)
{
    constexpr ptrdiff_t kLongNumber = 64;
    const char* last = reinterpret_cast<const char*>(end);
    for (int k = 0; k < 3; ++k) {
        const char* q = reinterpret_cast<const char*>(SkipBlanks(p, end));
        const char* stop = ShortDecimal(q, last, &values[k]);
        if (stop == nullptr || stop == last || !IsSpace(*stop)) {
            stop = q;
            while (stop < last && stop - q < kLongNumber && !IsSpace(*stop))
                ++stop;
            if (stop == last || stop - q == kLongNumber || !IsPlainDecimal(q, stop) ||
                !ConvertNumber(q, stop, true, scratch, &values[k]) || scratch->failed)
                return false;
        }
        p = reinterpret_cast<const uint8_t*>(stop);
    }
    return true;
}

// One facet of the plain grammar: its record laid out at out, p behind its
// "endfacet", the chunk's last words noted.
bool TakeFacet(const uint8_t*& p, const uint8_t* end, uint8_t* out, Chunk* c, Text* scratch)
{
    StlRecord r = {};
    const uint8_t* q = p;
    if (!TakeKeyword(q, end, "facet") || !TakeKeyword(q, end, "normal") || !TakeNumbers(q, end, r.normal, scratch) ||
        !TakeKeyword(q, end, "outer") || !TakeKeyword(q, end, "loop"))
        return false;
    const uint8_t* loop = q - 4;
    for (int k = 0; k < 3; ++k)
        if (!TakeKeyword(q, end, "vertex") || !TakeNumbers(q, end, r.vertex[k], scratch))
            return false;
    if (!TakeKeyword(q, end, "endloop") || !TakeKeyword(q, end, "endfacet"))
        return false;
    EncodeStlRecord(r, out);
    c->loop = loop;
    c->endfacet = q - 8;
    p = q;
    return true;
}

// The facets from start on that begin before limit. A chunk that stops
// before limit ends the chain: the next one starts at limit or behind it.
void TakeChunk(const Span& s, int64_t start, int64_t limit, Slot* slot)
{
    Chunk& c = slot->chunk;
    c = Chunk();
    c.start = start;
    const uint8_t* p = s.At(start);
    Text scratch;
    for (;;) {
        const uint8_t* q = SkipBlanks(p, s.end);
        c.end = s.OffsetOf(q);
        if (c.end >= limit)
            break;
        if (q == s.end || c.facets == slot->maxFacets ||
            !TakeFacet(q, s.end, slot->records + int64_t(c.facets) * kStlRecordSize, &c, &scratch))
            break;
        ++c.facets;
        p = q;
    }
    FreeText(&scratch);
}

// The first offset in [from, limit) where a facet may start, or kNoStart.
// The byte before from is held.
int64_t FindFacetStart(const Span& s, int64_t from, int64_t limit)
{
    const uint8_t* last = std::min(s.At(limit), s.end);
    for (const uint8_t* p = s.At(from); p < last; ++p) {
        if ((*p | 0x20) != 'f' || !IsSpace(p[-1]))
            continue;
        const uint8_t* q = p;
        if (TakeKeyword(q, s.end, "facet") && TakeKeyword(q, s.end, "normal"))
            return s.OffsetOf(p);
    }
    return kNoStart;
}

// Reads up to n bytes at offset of the text; what it got, or -1 on a read error.
int64_t ReadText(const WindowText& text, int64_t offset, int64_t n, uint8_t* out)
{
    return ReadAt(text.fd, text.origin + offset, n, out);
}

// The windows in flight: each thread takes the next window whose slot is
// free, reads it, and joins the chain on as far as windows are read, unless
// another thread is doing so. Window k uses slot k % nSlots.
struct Reading {
    WindowText text;
    AsciiWindows windows;
    int64_t nWindows = 0;
    int64_t nSlots = 0;
    Slot* slots = nullptr;
    const RecordSink* sink = nullptr;
    WindowsEnd* end = nullptr;
    std::mutex lock;  // guards what follows
    std::condition_variable freed;
    int64_t claimed = 0;  // windows handed out
    int64_t joined = 0;   // windows joined
    bool joining = false;
    bool over = false;    // the chain has ended
    bool refused = false;
};

// Window k: from the byte before it (to see white space there) to its reach.
void ReadWindow(const Reading& r, int64_t k, Slot* slot)
{
    const int64_t begin = r.text.from + k * r.windows.bytes;
    const int64_t limit = begin + r.windows.bytes;
    const int64_t first = k == 0 ? begin : begin - 1;
    const int64_t last = std::min(limit + r.windows.reach, r.text.size);
    const int64_t got = ReadText(r.text, first, last - first, slot->text);
    slot->chunk = Chunk();
    if (got < 0) {
        slot->chunk.start = kUnread;
        return;
    }
    const Span s{slot->text, first, slot->text + got};
    const int64_t start = k == 0 ? begin : FindFacetStart(s, begin, limit);
    if (start != kNoStart)
        TakeChunk(s, start, limit, slot);
}

// Joins a chunk to the chain that ends at end->offset. False where the chain
// ends; *refused when the sink refused its records.
bool JoinChunk(const Slot& slot, const RecordSink& sink, WindowsEnd* end, bool* refused)
{
    const Chunk& c = slot.chunk;
    if (c.start == kNoStart)
        return true;
    if (c.start != end->offset)
        return false;
    if (c.facets > 0) {
        if (!sink(slot.records, c.facets)) {
            *refused = true;
            return false;
        }
        end->facets += c.facets;
        memcpy(end->loop, c.loop, 4);
        memcpy(end->endfacet, c.endfacet, 8);
    }
    end->offset = c.end;
    return true;
}

// The next window whose slot is free, or -1 when none is left to read.
int64_t ClaimWindow(Reading* r)
{
    std::unique_lock<std::mutex> hold(r->lock);
    r->freed.wait(hold, [r] { return r->over || r->claimed == r->nWindows || r->claimed < r->joined + r->nSlots; });
    if (r->over || r->claimed == r->nWindows)
        return -1;
    return r->claimed++;
}

// Window k is read: the chain goes on through every window read in order.
void FinishWindow(Reading* r, int64_t k)
{
    std::unique_lock<std::mutex> hold(r->lock);
    r->slots[k % r->nSlots].ready = true;
    if (r->joining)
        return;
    r->joining = true;
    while (!r->over && r->joined < r->nWindows && r->slots[r->joined % r->nSlots].ready) {
        Slot& slot = r->slots[r->joined % r->nSlots];
        // Only the joining thread touches the chain and the sink.
        hold.unlock();
        const bool on = JoinChunk(slot, *r->sink, r->end, &r->refused);
        hold.lock();
        slot.ready = false;
        ++r->joined;
        r->over = !on;
        r->freed.notify_all();
    }
    r->joining = false;
}

void FreeSlots(Reading* r)
{
    for (int64_t i = 0; r->slots != nullptr && i < r->nSlots; ++i) {
        free(r->slots[i].text);
        free(r->slots[i].records);
    }
    delete[] r->slots;
    r->slots = nullptr;
}

bool AllocateSlots(Reading* r)
{
    r->slots = new (std::nothrow) Slot[size_t(r->nSlots)];
    if (r->slots == nullptr)
        return false;
    const int64_t held = r->windows.bytes + r->windows.reach + 1;
    for (int64_t i = 0; i < r->nSlots; ++i) {
        Slot& slot = r->slots[i];
        slot.maxFacets = held / kLeastFacetBytes + 1;
        slot.text = static_cast<uint8_t*>(malloc(size_t(held)));
        slot.records = static_cast<uint8_t*>(malloc(size_t(slot.maxFacets * kStlRecordSize)));
        if (slot.text == nullptr || slot.records == nullptr)
            return false;
    }
    return true;
}

}  // namespace

bool ReadFacetsInWindows(const WindowText& text, int32_t threads, const AsciiWindows& windows, const RecordSink& sink,
                         WindowsEnd* end)
{
    *end = WindowsEnd();
    end->offset = text.from;
    const int64_t bytes = text.size - text.from;
    if (bytes <= 0 || windows.bytes <= 0 || windows.reach < 0)
        return true;
    Reading r;
    r.text = text;
    r.windows = windows;
    r.nWindows = (bytes + windows.bytes - 1) / windows.bytes;
    const int32_t team = ThreadsFor(r.nWindows, kWindowsPerThread, threads);
    // Four windows a thread: the reading runs ahead of the joining.
    r.nSlots = std::min<int64_t>(r.nWindows, 4 * int64_t(team));
    r.sink = &sink;
    r.end = end;
    if (AllocateSlots(&r)) {
        RunTeam(team, [&r](Team&, int32_t) {
            for (int64_t k = ClaimWindow(&r); k >= 0; k = ClaimWindow(&r)) {
                ReadWindow(r, k, &r.slots[k % r.nSlots]);
                FinishWindow(&r, k);
            }
        });
    }
    FreeSlots(&r);
    return !r.refused;
}
