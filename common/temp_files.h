// Temporary files, and what removes them when a signal ends the program.
//
// A TempFile belongs to the call that made it: it is created mode 0600 in a
// given folder, unnamed where the file system allows it (O_TMPFILE: nothing
// is left whatever ends the process), else under a fresh name taken
// exclusively, and its destructor closes and removes it unless it was given
// its final name. The library keeps no table of them.
//
// Only a program that ends on signals sets a TempFileWatcher for its thread
// (ScopedTempFileWatcher); the threads a call starts take the watcher of the
// thread that starts them, as they take its console. Every name a temporary
// file holds is listed with the watcher under its lock before the file
// exists, in an entry that lives in the TempFile (nothing to allocate, so it
// cannot fail), and is dropped only after the name is gone or renamed.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

struct TempName;

class TempFileWatcher {
public:
    // Removes every listed file and holds the lock from then on, so that no
    // temporary file is created, named or renamed after: for the thread that
    // handles an ending signal, which then ends the process.
    void RemoveAllAndHold();

private:
    friend class TempFile;
    std::mutex lock_;
    TempName* first_ = nullptr;
};

// The calling thread's watcher; null when nobody removes files on a signal.
TempFileWatcher* CurrentTempFileWatcher();

// Sets the calling thread's watcher until the end of the scope.
class ScopedTempFileWatcher {
public:
    explicit ScopedTempFileWatcher(TempFileWatcher* watcher);
    ~ScopedTempFileWatcher();
    ScopedTempFileWatcher(const ScopedTempFileWatcher&) = delete;
    ScopedTempFileWatcher& operator=(const ScopedTempFileWatcher&) = delete;

private:
    TempFileWatcher* saved_;
};

// A listed name: the folder's descriptor and the name in it.
struct TempName {
    int folder = -1;
    std::string name;
    TempName* prev = nullptr;
    TempName* next = nullptr;
    bool listed = false;
};

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Closes the file and removes it, unless it was renamed.
    ~TempFile();

    // Creates the file for reading and writing in the folder open as folder
    // (AT_FDCWD: the current one), which must stay open while the file
    // lives. Its name, when it needs one, is prefix, 12 random letters and
    // digits, and suffix. False when it cannot be created (errno says why);
    // Name() then is the name last tried.
    bool Create(int folder, const char* prefix, const char* suffix, bool allowUnnamed);

    FILE* File() const { return file_; }
    // The name in its folder; for an unnamed file, the name it is given
    // when it needs one (used in messages).
    const std::string& Name() const { return entry_.name; }
    // A name the file can be opened by while it exists, from the current
    // folder: its folder's path and name, or /proc/self/fd/N when unnamed.
    std::string OpenPath(const std::string& folderPath) const;

    // Gives the complete file the name target in its folder, replacing what
    // is there (a link is replaced, never followed). False with errno.
    bool RenameOnto(const char* target);
    // Closes the stream of a renamed file; false when the close fails.
    bool Close();
    // Closes the file and removes it (the destructor's work; safe to repeat).
    void Discard();

private:
    void NewName();
    bool TakeName();
    std::unique_lock<std::mutex> Lock();
    void List();
    void Unlist();

    TempFileWatcher* watcher_ = nullptr;  // of the thread that created it
    std::string prefix_, suffix_;
    FILE* file_ = nullptr;
    bool unnamed_ = false;
    bool named_ = false;  // a name in the folder belongs to the file
    TempName entry_;
};
