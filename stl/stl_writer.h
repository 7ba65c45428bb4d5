// Writes binary STL files (layout: common/stl_format.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/stl_format.h"
#include "mesh/stl_model.h"

// Results of WriteBinaryStl.
constexpr int32_t kStlWritten = 0;
constexpr int32_t kStlNotCreated = 2;   // reported as code 0x8001
constexpr int32_t kStlWriteFailed = 3;  // reported as code 3

// Writes the models as one binary STL file: the first model's header, the sum
// of the facet counts, then every facet of every model in order.
int32_t WriteBinaryStl(const char* name, const StlModel* models, int32_t nModel);

// The work of WriteBinaryStl on an open stream; name is used in messages.
int32_t WriteStlRecords(FILE* file, const char* name, const StlModel* models, int32_t nModel);

// Records gathered into blocks, so that a large mesh costs few system calls.
// Its users report a failed write with their own message.
constexpr int32_t kBlockRecords = 1024;

struct RecordBlock {
    FILE* file = nullptr;
    int32_t inBlock = 0;
    uint8_t bytes[kBlockRecords * kStlRecordSize];
};

// False when the block was full and writing it failed.
bool AppendRecord(RecordBlock* block, const StlRecord& record);
// Appends n records laid out in their 50 bytes each, writing the block
// whenever it fills, as n calls of AppendRecord do: returns how many were
// appended before a write failed (n when none did).
int32_t AppendRecordBytes(RecordBlock* block, const uint8_t* records, int32_t n);
// Writes what the block holds; false when that fails.
bool FlushRecords(RecordBlock* block);
