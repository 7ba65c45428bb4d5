#include "tests/reference/reference_link.h"

#include <cstdint>
#include <vector>

std::string ReferenceLinkBitmap(const StlModel& model)
{
    const int32_t n = model.nFacet;
    std::string bitmap(size_t(n + 7) / 8, '\0');
    // The words the packer compares: iVertex as stored, with a linked
    // facet's link byte 1 + 2A + 8B in the top 8 bits of its corner 0.
    std::vector<uint32_t> words(size_t(n) * 3);
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            words[size_t(i) * 3 + size_t(c)] = uint32_t(model.f[i].iVertex[c]);
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t* prev = &words[size_t(i - 1) * 3];
        const uint32_t* cur = &words[size_t(i) * 3];
        // The first pair of equal corners j, k with a second pair jj, kk
        // next to them, in the order j, k, jj, kk.
        int found[4] = {-1, -1, -1, -1};
        for (int j = 0; j < 3 && found[0] < 0; ++j)
            for (int k = 0; k < 3 && found[0] < 0; ++k) {
                if (prev[k] != cur[j])
                    continue;
                for (int jj : {(j + 1) % 3, (j + 2) % 3})
                    for (int kk : {(k + 1) % 3, (k + 2) % 3})
                        if (found[0] < 0 && prev[kk] == cur[jj]) {
                            found[0] = j;
                            found[1] = k;
                            found[2] = jj;
                            found[3] = kk;
                        }
            }
        if (found[0] < 0)
            continue;
        const int j = found[0], k = found[1], jj = found[2], kk = found[3];
        const bool curForward = jj == (j + 1) % 3;
        const bool prevForward = kk == (k + 1) % 3;
        // Both run the edge the same way: not linked (an orientation defect).
        if (curForward == prevForward)
            continue;
        const int a = curForward ? j : jj;
        const int b = prevForward ? k : kk;
        words[size_t(i) * 3] |= uint32_t(1 + 2 * a + 8 * b) << 24;
        bitmap[size_t(i / 8)] = char(uint8_t(bitmap[size_t(i / 8)]) | 1 << (i % 8));
    }
    return bitmap;
}
