// Temporary files of a run, and what removes them when the run ends early.
//
// A temporary file is created under a fresh name, exclusively (an existing
// file or link of that name is never opened), and registered until it is
// removed or renamed: a failure removes it through RemoveTempFiles, and a
// signal that ends the run (SIGINT, SIGTERM, SIGHUP, SIGPIPE) through the
// handlers of InstallSignalCleanup, which then end the process by the same
// signal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Creates "<prefix><12 random letters><suffix>" for reading and writing in
// binary mode, with permissions mode (less the umask), and registers it.
// *name is the name taken. Null when it cannot be created (errno says why).
FILE* CreateTempFile(const std::string& prefix, const char* suffix, unsigned mode, std::string* name);

// The file is no longer temporary (renamed), or is removed here.
void ForgetTempFile(const std::string& name);
void RemoveTempFile(const std::string& name);

// Removes every registered file.
void RemoveTempFiles();

void InstallSignalCleanup();
