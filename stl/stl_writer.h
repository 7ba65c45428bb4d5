// Binary STL: an 80-byte header, a little-endian 32-bit facet count, then one
// 50-byte record a facet: normal, corners 0, 1, 2 (x, y, z float32 each), and
// a 16-bit attribute, written as 0. Readers ignore bytes after the records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

constexpr int32_t kStlHeaderSize = 80;
constexpr int32_t kStlHeadSize = 84;
constexpr int32_t kStlRecordSize = 50;

struct StlRecord {
    float normal[3];
    float vertex[3][3];
    uint16_t attribute;
};

// Lays a record out in its 50 file bytes, and back.
void EncodeStlRecord(const StlRecord& record, uint8_t out[kStlRecordSize]);
void DecodeStlRecord(const uint8_t in[kStlRecordSize], StlRecord* record);

// Writes the models as one binary STL file: the first model's header, the sum
// of the facet counts, then every facet of every model in order. Returns 0, 2
// when the file cannot be created, 3 when a write (or the final close) fails.
int32_t WriteBinaryStl(const char* name, const StlModel* models, int32_t nModel);

// The work of WriteBinaryStl on an open stream; name is used in messages.
int32_t WriteStlRecords(FILE* file, const char* name, const StlModel* models, int32_t nModel);
