// Sorting distinct corners into ascending (x, y, z) order.
#pragma once

#include <cstddef>
#include <cstdint>

// A corner's coordinates as sort keys, and the corner's id.
struct SortEntry {
    uint32_t key[3];  // x, y, z
    uint32_t id;
};

// Sort key of one coordinate's bit pattern: unsigned order equals float
// order, -0.0 as +0.0, a NaN after everything.
uint32_t OrderKey(uint32_t bits);

// Sorts a[0..n) by key, stably (corners of equal keys, which only NaNs give,
// keep their order); scratch has room for n entries.
void RadixSort(SortEntry* a, SortEntry* scratch, size_t n);
