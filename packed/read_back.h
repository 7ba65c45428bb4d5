// The self-check of a pack, the fast way: the file just written is read
// back from disk and decoded in full, and checked against the model it was
// written from instead of being loaded into a second model.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"
#include "packed/packer.h"

// True when the file decodes into exactly the model's vertex table, bit for
// bit, and its facets' index words; it then prints what the unpacker prints
// while it reads a sound file ("\nReading file %s" and the progress dot).
// False for anything else (the file unreadable or damaged, a bit that
// differs), printing nothing: the caller then reads it the full way, which
// says what is wrong. facts are those of the packing that wrote the file.
// path is the file to read, name the one to print.
bool ReadBackMatches(const char* path, const char* name, const StlModel& model, const PackedFacts& facts,
                     int32_t threads);

// Whether the file facts.buffer holds (its facts.length bytes, as packing left
// it) decodes into exactly the model; prints nothing.
bool BufferMatches(const StlModel& model, const PackedFacts& facts, int32_t threads);
