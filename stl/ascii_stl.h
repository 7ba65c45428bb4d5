// Converts ASCII STL text into binary STL, one facet at a time.
//
// The grammar is fixed: after the first line ("solid" and a name, which give
// the header), every facet reads
//   facet normal nx ny nz / outer loop / vertex x y z (3 times) / endloop / endfacet
// with keywords in any letter case and tokens separated by any white space;
// "endsolid" (or "end" "solid") ends a solid, and a following "solid" line
// starts the next one, converted into the same output (a "solid" line that
// the input ends behind starts nothing: the input ends cleanly there). Words and numbers are
// taken exactly as the C library's formatted input ("%s", "%f") takes them
// from the same bytes, with a carriage return before a line feed dropped.
//
// Where the input is a plain file, the facets are read in windows by up to
// threads threads (stl/ascii_chunks.h) as far as they keep to the plain
// grammar, and the facet-by-facet reading goes on from there; the output, the
// printed text and the result are the same with any number of threads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stl/ascii_chunks.h"

// Results.
constexpr int32_t kAsciiOk = 0;        // also after a syntax error past 10 facets
constexpr int32_t kAsciiFailed = 1;    // a syntax error within 10 facets; a read or write failure; no memory
constexpr int32_t kAsciiNotText = 2;   // the first word is not "solid"

// Reads the text from in and writes a binary STL file to out (which must be
// empty and seekable). The names are used in messages only. Prints the
// progress count every 100 facets and the final count.
int32_t ConvertAsciiStl(FILE* in, const char* inputName, FILE* out, const char* outputName, int32_t threads,
                        const AsciiWindows& windows = AsciiWindows());
