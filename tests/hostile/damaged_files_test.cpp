// Runs the program on every file of tests/fixtures/damaged/ (see its
// README.md) and compares the exact console output and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

const char kDamaged[] = "\nDamaged ZYP file";
// Printed for each half of an edge code that is 3.
const char kBadCode[] = "\xA1\xEF\xAA\xA0";

struct Case {
    Case(std::string fileName, std::string text, int code = 1, std::string stlBytes = "")
        : file(std::move(fileName)), message(std::move(text)), exitCode(code), stl(std::move(stlBytes))
    {
    }
    std::string file;
    std::string message;  // what follows "\nReading file <file>"
    int exitCode;
    std::string stl;      // the STL file written, for the files that decode
};

// Test names and failure messages show the file, not the record's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.file;
}

// The worked example's mesh as binary STL: both facets in z = 7 with the
// normal (0, 0, -1).
std::string WorkedExampleStl()
{
    const float v[4][3] = {{-2.0f, 0.5f, 7.0f}, {-2.0f, 1.5f, 7.0f}, {0.25f, 0.5f, 7.0f}, {0.25f, 1.5f, 7.0f}};
    auto facet = [&v](int a, int b, int c) {
        return test::StlFacet{{0.0f, 0.0f, -1.0f},
                              {{v[a][0], v[a][1], v[a][2]}, {v[b][0], v[b][1], v[b][2]}, {v[c][0], v[c][1], v[c][2]}}};
    };
    return test::BinaryStl("worked example", {facet(0, 1, 2), facet(2, 1, 3)});
}

// Two triangles, (0, 1, 2) winding up from z = 0 and (3, 4, 5) down in z = 5.
std::string WidthZeroStl()
{
    return test::BinaryStl("width 0", {
                                          {{0.0f, 0.0f, 1.0f}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                          {{0.0f, 0.0f, -1.0f}, {{0, 0, 5}, {0, 1, 5}, {1, 0, 5}}},
                                      });
}

std::vector<Case> Cases()
{
    const std::string damaged = kDamaged;
    const std::string mark = kBadCode;
    return {
        {"truncated_in_signature.zyp", "\nInvalid file format"},
        {"signature_byte_7_nonzero.zyp", "\nInvalid file format"},
        {"truncated_in_method.zyp", damaged},
        {"method_1.zyp", "\nReading file method_1.zyp\nSorry, old pack method"},
        {"method_3.zyp", "\nSorry, unknown pack method"},
        {"truncated_in_header.zyp", damaged},
        {"truncated_after_header.zyp", damaged},
        {"truncated_in_vertex_section.zyp", damaged},
        {"truncated_after_vertex_section.zyp", damaged},
        {"truncated_in_bitmap.zyp", damaged},
        {"truncated_after_bitmap.zyp", damaged},
        {"truncated_in_records.zyp", damaged},
        {"truncated_in_link_record.zyp", damaged},
        {"link_record_missing_with_width_0.zyp", damaged},
        {"width_26.zyp", damaged},
        {"width_negative.zyp", damaged},
        {"negative_nfacets.zyp", damaged},
        {"negative_nvertices.zyp", damaged},
        {"nvertices_over_2_24.zyp", damaged},
        {"nvertices_larger_than_file.zyp", damaged},
        {"nfacets_larger_than_file.zyp", damaged},
        {"link_bit_on_facet_0.zyp", damaged},
        {"index_equals_nvertices.zyp", damaged},
        {"corner_0_equals_nvertices.zyp", damaged},
        {"corner_1_equals_nvertices.zyp", damaged},
        {"corner_2_equals_nvertices.zyp", damaged},
        {"negative_index_after_correction.zyp", damaged},
        {"min_diff_sum_overflows_int32.zyp", damaged},
        {"index_in_range_only_after_masking.zyp", damaged},
        {"edge_code_b_3.zyp", mark + damaged},
        {"edge_code_a_3.zyp", mark + damaged},
        {"edge_code_both_3.zyp", mark + mark + damaged},
        {"trailing_bytes.zyp", "\nWrite STL: ", 0, WorkedExampleStl()},
        {"width_0_fields.zyp", "\nWrite STL: ", 0, WidthZeroStl()},
    };
}

fs::path DamagedDir()
{
    return fs::path(ZYNTRAX_FIXTURES_DIR) / "damaged";
}

// A sanitizer report cannot pass for the expected exit code 1: RunProgram
// gives it test::kSanitizerExit.
class DamagedFile : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(DamagedFile, ExactOutputAndExitCode)
{
    const Case& c = GetParam();
    test::ScratchDir dir;
    fs::copy_file(DamagedDir() / c.file, dir / c.file);
    const test::RunResult run = test::RunProgram(dir.path(), {c.file});
    EXPECT_EQ(run.out, test::kBanner + "Read...\nReading file "s + c.file + c.message);
    EXPECT_EQ(run.exitCode, c.exitCode);

    // Only a file that decodes leaves its STL file; nothing else is left.
    const std::string stlName = fs::path(c.file).replace_extension(".stl").string();
    std::vector<std::string> left = {c.file};
    if (!c.stl.empty())
        left.push_back(stlName);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::FilesIn(dir.path()), left);
    if (!c.stl.empty()) {
        EXPECT_EQ(test::ReadFileBytes(dir / stlName), c.stl);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFile, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& row) {
                             return fs::path(row.param.file).stem().string();
                         });

// Every file of the folder has its row above, and every row its file.
TEST(DamagedFiles, TableCoversTheFolder)
{
    std::set<std::string> inFolder;
    for (const std::string& name : test::FilesIn(DamagedDir()))
        if (fs::path(name).extension() == ".zyp")
            inFolder.insert(name);
    std::set<std::string> inTable;
    for (const Case& c : Cases())
        inTable.insert(c.file);
    EXPECT_EQ(inFolder, inTable);
}
