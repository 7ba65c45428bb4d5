// Files of the old pack method (method 1) are recognised and refused.
#pragma once

#include <cstdint>

// Reopens the file at path, prints "\nReading file <name>", checks its
// signature and answers "Sorry, old pack method" ("Invalid file format" when
// the signature is gone, "Read error" when the file is). Always returns
// kUnpackFailed.
int32_t UnpackOldNamed(const char* path, const char* name);
