// Facets of ASCII STL text read in windows at file offsets, several windows
// at once, with exactly the result of reading them one after another.
//
// The text after the first line is cut into windows of equal length. Each
// window's chunk begins at the first place in it where a facet may start (a
// word "facet" after white space, followed by white space and "normal"; the
// first window begins where the first line ends) and takes every facet that
// starts before the window's end, in the plain grammar only:
//   facet normal n n n / outer loop / vertex n n n (3 times) / endloop / endfacet
// keywords as whole words in any letter case, every word followed by white
// space, every number one that ShortDecimal converts whole. Anything else (an
// end of solid, another number or word, a syntax error, a facet that runs past
// what the window holds) stops the chunk at the start of that facet.
//
// Chunks are joined in order, each only where the one before it left off, so
// a place that looked like a facet start and is none never counts. The chain
// ends at the first chunk that stops or does not join; the sequential parser
// goes on from there.
#pragma once

#include <cstdint>
#include <functional>

// Window lengths in bytes. Tests make them small, to put window ends
// everywhere in a short text. A window of the program's own is read into
// memory that stays in a core's cache (and that malloc takes from its heap).
struct AsciiWindows {
    int64_t bytes = 96 << 10;  // the stretch of text a window starts facets in
    int64_t reach = 16 << 10;  // how far its last facet may run on behind that
};

// The text, read with pread from a plain file. Offsets count from the text's
// first byte, which is byte origin of the file.
struct WindowText {
    int fd = -1;
    int64_t origin = 0;
    int64_t from = 0;  // where the facets begin: behind the first line
    int64_t size = 0;  // the text's length
};

// Where the windows leave off: a facet start, or a place in the white space
// before one, as the sequential parser meets it after the last facet taken.
struct WindowsEnd {
    int64_t offset = 0;
    int64_t facets = 0;
    // The last facet's "loop" and "endfacet" words as written, when there
    // was a facet.
    char loop[5] = {};
    char endfacet[9] = {};
};

// Takes the records of n facets (50 bytes each), in order; false stops the
// reading. Called on one thread at a time, not always the caller's.
using RecordSink = std::function<bool(const uint8_t* records, int32_t n)>;

// Reads the facets of the text from text.from on with up to threads threads
// and hands them to sink in order. False when sink refused records.
bool ReadFacetsInWindows(const WindowText& text, int32_t threads, const AsciiWindows& windows, const RecordSink& sink,
                         WindowsEnd* end);
