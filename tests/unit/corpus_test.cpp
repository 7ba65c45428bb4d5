#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/parallel.h"
#include "mesh/weld.h"
#include "stl/ascii_stl.h"
#include "tests/reference/reference_ascii.h"
#include "tests/reference/reference_weld.h"
#include "tests/support/test_support.h"

// The fast text scanner writes the very bytes that the C library's formatted
// input gives, also reading a file in windows of 4 KiB on four threads, and
// the fast welding builds the very table and indices of the sort over all
// corners, on every real mesh of the corpus folder.
TEST(Corpus, FastPathsEqualTheReferenceReadings)
{
    REQUIRE_CORPUS();
    int texts = 0;
    for (const std::filesystem::path& file : test::CorpusFiles()) {
        SCOPED_TRACE(file.string());
        std::string bytes = test::ReadFileBytes(file);
        if (bytes.compare(0, 5, "solid") == 0 && bytes.find("facet") != std::string::npos &&
            bytes.find('\0') == std::string::npos) {
            std::string text = DropCarriageReturns(bytes);
            FILE* fastIn = fmemopen(bytes.data(), bytes.size(), "rb");
            FILE* refIn = fmemopen(text.data(), text.size(), "rb");
            FILE* fastOut = tmpfile();
            FILE* refOut = tmpfile();
            int32_t fast = -1;
            int32_t ref = -1;
            const std::string fastText =
                test::CaptureStdout([&] { fast = ConvertAsciiStl(fastIn, "m", fastOut, "t", 1); });
            const std::string refText =
                test::CaptureStdout([&] { ref = ReferenceConvertAsciiStl(refIn, "m", refOut, "t"); });
            EXPECT_EQ(fast, ref);
            EXPECT_EQ(fastText, refText);
            const std::string converted = test::ReadStream(fastOut);
            EXPECT_EQ(converted, test::ReadStream(refOut));
            FILE* fileIn = tmpfile();
            FILE* windowOut = tmpfile();
            ASSERT_TRUE(fileIn != nullptr && windowOut != nullptr);
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), fileIn), bytes.size());
            rewind(fileIn);
            int32_t windowed = -1;
            const std::string windowText = test::CaptureStdout(
                [&] { windowed = ConvertAsciiStl(fileIn, "m", windowOut, "t", 4, {4096, 4096}); });
            EXPECT_EQ(windowed, ref);
            EXPECT_EQ(windowText, refText);
            EXPECT_EQ(test::ReadStream(windowOut), converted);
            fclose(fileIn);
            fclose(windowOut);
            bytes = converted;  // weld what the text became
            ++texts;
            for (FILE* f : {fastIn, refIn, fastOut, refOut})
                fclose(f);
        }
        // Weld the records both ways.
        ASSERT_GE(bytes.size(), 84u);
        const int32_t n = int32_t((bytes.size() - 84) / 50);
        const int32_t count = std::min(n, int32_t(test::Le32At(reinterpret_cast<const uint8_t*>(bytes.data()) + 80)));
        StlModel fast;
        StlModel reference;
        fast.nFacet = count;
        reference.nFacet = count;
        const uint8_t* records = reinterpret_cast<const uint8_t*>(bytes.data()) + 84;
        const std::string a = test::CaptureStdout([&] { WeldVertices(&fast, records, AvailableCpus()); });
        const std::string b = test::CaptureStdout([&] { ReferenceWeld(&reference, records); });
        EXPECT_EQ(a, b);
        ASSERT_EQ(fast.nVertex, reference.nVertex);
        // Equal as floats: which of two signed zeros is kept may differ.
        for (int32_t i = 0; i < fast.nVertex; ++i) {
            ASSERT_EQ(fast.v[i].x, reference.v[i].x) << i;
            ASSERT_EQ(fast.v[i].y, reference.v[i].y) << i;
            ASSERT_EQ(fast.v[i].z, reference.v[i].z) << i;
        }
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(memcmp(fast.f[i].iVertex, reference.f[i].iVertex, 12), 0) << "facet " << i;
    }
    // The shared corpus holds five ASCII meshes; another folder may hold any.
    if (test::IsSharedCorpus()) {
        EXPECT_EQ(texts, 5);
    }
}
