#include "common/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/input_file.h"

static bool IsDevice(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode);
}

bool IsNonRegularOutput(const char* name, bool allowDevice, const char** kind)
{
    struct stat info;
    if (lstat(name, &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) ||
        (allowDevice && IsDevice(info.st_mode)))
        return false;
    *kind = KindOfFile(unsigned(info.st_mode));
    return true;
}

unsigned CurrentUmask()
{
    // umask() sets it too, for every thread of the process: /proc tells it.
    unsigned mask = 0077;
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = value & 0777;
                break;
            }
        }
        fclose(status);
    }
    return mask;
}

static void CloseFolder(OutputFile* out)
{
    if (out->folder >= 0)
        close(out->folder);
    out->folder = -1;
}

OutputFile::~OutputFile()
{
    AbandonOutput(this);
}

// Bits of a new output: those of modeFrom, less the umask.
static unsigned NewFileMode(const char* modeFrom)
{
    struct stat info;
    const unsigned bits = modeFrom != nullptr && stat(modeFrom, &info) == 0 ? unsigned(info.st_mode) & 0777 : 0666;
    return bits & ~CurrentUmask();
}

int32_t CreateOutput(const char* name, const char* modeFrom, bool allowDevice, OutputFile* out)
{
    AbandonOutput(out);
    const std::string path = name;
    const size_t slash = path.rfind('/');
    out->folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    out->base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (out->base.empty()) {
        errno = EISDIR;
        return kOutputNotRegular;
    }
    struct stat info;
    const bool exists = lstat(name, &info) == 0;
    if (exists && IsDevice(info.st_mode) && allowDevice) {
        // Named directly: written in place. O_NOFOLLOW: not if a link took
        // its place since.
        const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return kOutputNotCreated;
        struct stat opened;
        if (fstat(fd, &opened) != 0 || !IsDevice(opened.st_mode) || (out->device = fdopen(fd, "wb")) == nullptr) {
            close(fd);
            return kOutputNotCreated;
        }
        return kOutputCreated;
    }
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return kOutputNotRegular;
    // A file of the runner's keeps its bits; anything else is as new.
    out->mode = exists && S_ISREG(info.st_mode) && info.st_uid == geteuid() ? unsigned(info.st_mode) & 0777
                                                                             : NewFileMode(modeFrom);
    out->folder = open(out->folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    out->folderSyncable = out->folder >= 0;
#ifdef O_PATH
    // A folder that may be written to but not listed cannot be synced.
    if (out->folder < 0 && errno == EACCES)
        out->folder = open(out->folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (out->folder < 0)
        return kOutputNotCreated;
    if (!out->temp.Create(out->folder, ".zyntrax-", ".tmp", true)) {
        CloseFolder(out);
        return kOutputNotCreated;
    }
    return kOutputCreated;
}

FILE* OutputStream(const OutputFile& out)
{
    return out.device != nullptr ? out.device : out.temp.File();
}

std::string ReadBackPath(const OutputFile& out)
{
    if (out.device != nullptr)
        return out.folderPath + "/" + out.base;
    return out.temp.OpenPath(out.folderPath);
}

void StartWriteback(FILE* file)
{
    if (fflush(file) != 0 || fileno(file) < 0)
        return;
#if defined(__linux__)
    (void)sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool SyncOutput(OutputFile* out)
{
    FILE* file = OutputStream(*out);
    if (file == nullptr || fflush(file) != 0)
        return false;
    StartWriteback(file);
    return true;
}

bool PlaceOutput(OutputFile* out)
{
    FILE* file = OutputStream(*out);
    // Devices such as /dev/null and terminals have nothing to sync.
    const bool synced = file != nullptr && (fsync(fileno(file)) == 0 || (out->device != nullptr && errno == EINVAL));
    if (out->device != nullptr) {
        const bool closed = fclose(out->device) == 0;
        out->device = nullptr;
        return synced && closed;
    }
    if (!synced) {
        AbandonOutput(out);
        return false;
    }
    // Some file systems have no modes; the file then has what they give.
    (void)fchmod(fileno(out->temp.File()), mode_t(out->mode));
    if (!out->temp.RenameOnto(out->base.c_str())) {
        AbandonOutput(out);
        return false;
    }
    const bool closed = out->temp.Close();
    // The rename is on disk once the folder is; a file system that cannot
    // sync a folder (EINVAL) keeps it as it keeps any rename.
    if (out->folderSyncable)
        (void)fsync(out->folder);
    CloseFolder(out);
    return closed;
}

void AbandonOutput(OutputFile* out)
{
    if (out->device != nullptr) {
        fclose(out->device);
        out->device = nullptr;
    }
    out->temp.Discard();
    CloseFolder(out);
}
