#include "common/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/report_error.h"

InputFile::~InputFile()
{
    if (file != nullptr)
        fclose(file);
}

const char* KindOfFile(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

int32_t OpenInput(const char* name, InputFile* in)
{
    if (in->file != nullptr)
        fclose(in->file);
    in->file = nullptr;
    in->length = 0;
    in->kind = "";
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return kInputNotOpened;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return kInputNotOpened;
    }
    if (!S_ISREG(info.st_mode)) {
        in->kind = KindOfFile(unsigned(info.st_mode));
        close(fd);
        return kInputNotRegular;
    }
    // Reads block as usual from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 || info.st_size < 0) {
        close(fd);
        return kInputNotOpened;
    }
    // Files of /proc and /sys say they are empty and then give bytes without
    // end: only a file that is as long as it says is read.
    if (info.st_size == 0) {
        char byte;
        if (read(fd, &byte, 1) != 0) {
            close(fd);
            return kInputNoLength;
        }
    }
    in->file = fdopen(fd, "rb");
    if (in->file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return kInputNotOpened;
    }
    in->length = int64_t(info.st_size);
    return kInputOpened;
}

int32_t OpenInputReported(const char* path, const char* name, int32_t notOpenedCode, InputFile* in)
{
    const int32_t opened = OpenInput(path, in);
    if (opened == kInputNotOpened)
        ReportOpenFailure(notOpenedCode, name);
    else if (opened == kInputNoLength)
        ReportError(kFileFault | kMsgReadError, name);
    else if (opened != kInputOpened)
        ReportNotRegular("Input", in->kind, name);
    return opened;
}

void ReportNotRegular(const char* role, const char* kind, const char* name)
{
    const std::string text = std::string(role) + " file is " + kind + ", not a regular file: " + name;
    ReportMessage(Message::kRefused, text.c_str(), name);
}
