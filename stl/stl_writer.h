// Binary STL records written in blocks (layout: common/stl_format.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/stl_format.h"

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
