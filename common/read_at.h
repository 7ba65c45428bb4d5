// Reading and writing a file at an offset, from any thread.
#pragma once

#include <cstdint>

// Reads n bytes at offset of the open file fd, as many calls as it takes
// (interrupted ones are repeated). Returns how many were read, fewer only at
// the end of the file, or -1 after a read error.
int64_t ReadAt(int fd, int64_t offset, int64_t n, uint8_t* out);

// Writes n bytes at offset of the open file fd, as many calls as it takes
// (interrupted ones are repeated); false after a write error.
bool WriteAt(int fd, int64_t offset, int64_t n, const uint8_t* bytes);

// Asks the system to start writing bytes offset .. offset + n - 1 of the
// file fd to its disk, without waiting for them (where it can: Linux).
void StartWritebackAt(int fd, int64_t offset, int64_t n);
