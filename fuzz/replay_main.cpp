// Runs a fuzz target once on every file it is given, so that the corpora
// (and every input that ever crashed) are replayed by any build:
//   replay_<target> [--optional] PATH...
// A PATH is a file or a folder, whose files are replayed in name order.
// Folders after --optional are skipped when they do not exist. Notes and
// scripts kept beside the inputs (*.md, *.py) are not inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool Replay(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // Exactly the input's size, so that reading past it is caught.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

int main(int argc, char** argv)
{
    bool optional = false;
    bool ok = true;
    int replayed = 0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--optional") {
            optional = true;
            continue;
        }
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file() && entry.path().extension() != ".md" &&
                    entry.path().extension() != ".py")
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                ok = Replay(file) && ok;
                ++replayed;
            }
        } else if (fs::is_regular_file(arg, error)) {
            ok = Replay(arg) && ok;
            ++replayed;
        } else if (optional) {
            fprintf(stderr, "skipped %s: absent\n", arg.c_str());
        } else {
            fprintf(stderr, "no such file or folder: %s\n", arg.c_str());
            ok = false;
        }
    }
    fprintf(stderr, "%d inputs replayed\n", replayed);
    return ok && replayed > 0 ? 0 : 1;
}
