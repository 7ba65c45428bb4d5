#include "common/output_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "common/input_file.h"
#include "common/temp_files.h"

// Links are followed one at a time (also to a file that does not exist yet),
// at most this many.
constexpr int kMaxLinks = 40;

static std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What name means once its links are followed.
static std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string to(size_t(info.st_size) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), to.data(), to.size());
        if (length <= 0 || size_t(length) >= to.size())
            return path;
        to.resize(size_t(length));
        path = to[0] == '/' ? to : FolderOf(path) + "/" + to;
    }
    return path;
}

bool IsNonRegular(const char* name, const char** kind)
{
    struct stat info;
    if (stat(name, &info) != 0 || S_ISREG(info.st_mode))
        return false;
    *kind = KindOfFile(unsigned(info.st_mode));
    return true;
}

OutputFile::~OutputFile()
{
    DiscardOutput(this);
}

int32_t CreateOutput(const char* name, bool allowDevice, OutputFile* out)
{
    DiscardOutput(out);
    out->target.clear();
    out->target = FollowLinks(name);
    struct stat info;
    const bool exists = stat(out->target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        if (!allowDevice || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)))
            return kOutputNotRegular;
        out->file = fopen(out->target.c_str(), "wb");
        return out->file != nullptr ? kOutputCreated : kOutputNotCreated;
    }
    // A file that is replaced keeps its permissions.
    const unsigned mode = exists ? unsigned(info.st_mode & 07777) : 0666u;
    const std::string folder = FolderOf(out->target);
    out->file = CreateTempFile(folder + "/.zyntrax-", ".tmp", mode, &out->temp);
    if (out->file == nullptr) {
        out->temp.clear();
        return kOutputNotCreated;
    }
    // The umask limits a new file's permissions; a replaced one keeps its own.
    if (exists)
        fchmod(fileno(out->file), mode_t(mode));
    return kOutputCreated;
}

const std::string& WrittenName(const OutputFile& out)
{
    return out.temp.empty() ? out.target : out.temp;
}

bool CloseOutput(OutputFile* out)
{
    if (out->file == nullptr)
        return true;
    const bool closed = fclose(out->file) == 0;
    out->file = nullptr;
    return closed;
}

bool PlaceOutput(OutputFile* out)
{
    if (out->temp.empty())
        return true;
    if (rename(out->temp.c_str(), out->target.c_str()) != 0)
        return false;
    ForgetTempFile(out->temp);
    out->temp.clear();
    return true;
}

void DiscardOutput(OutputFile* out)
{
    if (out->file != nullptr) {
        fclose(out->file);
        out->file = nullptr;
    }
    if (!out->temp.empty()) {
        RemoveTempFile(out->temp);
        out->temp.clear();
    }
}
