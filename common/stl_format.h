// Binary STL: an 80-byte header, a little-endian 32-bit facet count, then one
// 50-byte record a facet:
//
//   offset  0  normal    nx, ny, nz  (float32 each)
//   offset 12  corner 0  x, y, z
//   offset 24  corner 1  x, y, z
//   offset 36  corner 2  x, y, z
//   offset 48  attribute (16 bits, written as 0)
//
// The count is read as signed; readers ignore bytes after the counted
// records. The layout is shared by every layer that meets it: the STL reader
// and writer, and the welding, which takes records as they are read.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

constexpr int32_t kStlHeaderSize = 80;
constexpr int32_t kStlHeadSize = 84;      // the header and the count
constexpr int32_t kStlRecordSize = 50;
constexpr int32_t kStlNormalOffset = 0;
constexpr int32_t kStlCornerOffset = 12;  // corner k at 12 + 12 k
constexpr int32_t kStlAttributeOffset = 48;

// One record in memory.
struct StlRecord {
    float normal[3];
    float vertex[3][3];
    uint16_t attribute;
};

// Lays a record out in its 50 file bytes.
inline void EncodeStlRecord(const StlRecord& record, uint8_t out[kStlRecordSize])
{
    for (int k = 0; k < 3; ++k) {
        StoreLe32(out + kStlNormalOffset + 4 * k, FloatBits(record.normal[k]));
        for (int c = 0; c < 3; ++c)
            StoreLe32(out + kStlCornerOffset + 12 * k + 4 * c, FloatBits(record.vertex[k][c]));
    }
    StoreLe16(out + kStlAttributeOffset, record.attribute);
}
