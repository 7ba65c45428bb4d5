// The library's calls, through its installed header only, against the
// command-line program: the same bytes, the same console text, the same
// messages; round trips of generated meshes and of the corpus; two threads
// at once.
#include "zyntrax/zyntrax.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::vector<float> Triangles(const std::vector<test::StlFacet>& facets)
{
    std::vector<float> t;
    t.reserve(facets.size() * 9);
    for (const test::StlFacet& f : facets)
        for (const auto& c : f.corner)
            t.insert(t.end(), c, c + 3);
    return t;
}

void ExpectSameMesh(const zyntrax::Mesh& a, const zyntrax::Mesh& b)
{
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    EXPECT_EQ(memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(float)), 0);
    EXPECT_TRUE(a.faces == b.faces);
    EXPECT_EQ(a.header, b.header);
}

// An STL file of a generated mesh and what the program makes of it.
struct Packed {
    test::ScratchDir dir;
    std::vector<test::StlFacet> facets;
    std::string zyp;      // the program's packed file
    std::string stdout_;  // what the pack run printed
    std::string unpacked; // the program's unpack of it
};

void PackWithTheProgram(Packed* p, int64_t n, uint32_t seed)
{
    p->facets = test::BusyMesh(n, seed);
    test::WriteFileBytes(p->dir / "m.stl", test::BinaryStl("made here", p->facets));
    const test::RunResult pack = test::RunProgram(p->dir.path(), {"m.stl", "cli.zyp"});
    ASSERT_EQ(pack.exitCode, 0) << pack.out;
    p->stdout_ = pack.out;
    p->zyp = test::ReadFileBytes(p->dir / "cli.zyp");
    ASSERT_EQ(test::RunProgram(p->dir.path(), {"cli.zyp", "cli.stl"}).exitCode, 0);
    p->unpacked = test::ReadFileBytes(p->dir / "cli.stl");
}

}  // namespace

// Triangle soup welded and packed gives the program's file byte for byte,
// with one thread or several; the file reads back into the same mesh, from
// bytes and from a file, and unpacks into the program's STL.
TEST(Api, GeneratedMeshesAsTheProgramPacksThem)
{
    Packed p;
    PackWithTheProgram(&p, 120000, 21);
    const std::vector<float> triangles = Triangles(p.facets);
    for (int threads : {1, 4, zyntrax::kAllCpus}) {
        SCOPED_TRACE(threads);
        zyntrax::Mesh mesh;
        ASSERT_TRUE(zyntrax::MeshFromTriangles(triangles.data(), p.facets.size(), &mesh, threads));
        mesh.header = "made here";
        std::string zyp;
        const zyntrax::Result packed = zyntrax::PackMesh(mesh, &zyp, threads);
        ASSERT_TRUE(packed) << packed.message;
        EXPECT_TRUE(zyp == p.zyp);

        zyntrax::Mesh back;
        ASSERT_TRUE(zyntrax::ReadZypBytes(zyp.data(), zyp.size(), &back, threads));
        ExpectSameMesh(back, mesh);
        zyntrax::Mesh fromFile;
        const zyntrax::Result read = zyntrax::ReadZyp((p.dir / "cli.zyp").string(), &fromFile, threads);
        ASSERT_TRUE(read);
        EXPECT_EQ(read.console, "\nReading file " + (p.dir / "cli.zyp").string() + ".");
        ExpectSameMesh(fromFile, mesh);

        std::string stl;
        ASSERT_TRUE(zyntrax::ZypBytesToStl(zyp.data(), zyp.size(), &stl, threads));
        EXPECT_TRUE(stl == p.unpacked);

        const std::string out = (p.dir / ("api" + std::to_string(threads) + ".zyp")).string();
        ASSERT_TRUE(zyntrax::PackMeshToFile(mesh, out, threads));
        EXPECT_TRUE(test::ReadFileBytes(out) == p.zyp);
    }
}

// An STL file read by the library is the mesh its facets weld into.
TEST(Api, ReadStlWeldsAsFromTriangles)
{
    Packed p;
    PackWithTheProgram(&p, 30000, 22);
    zyntrax::Mesh fromFile;
    ASSERT_TRUE(zyntrax::ReadStl((p.dir / "m.stl").string(), &fromFile));
    zyntrax::Mesh fromTriangles;
    const std::vector<float> triangles = Triangles(p.facets);
    ASSERT_TRUE(zyntrax::MeshFromTriangles(triangles.data(), p.facets.size(), &fromTriangles));
    fromTriangles.header = "made here";
    ExpectSameMesh(fromFile, fromTriangles);
}

// The pack and unpack runs of the library are those of the command line:
// the same files and, banner included, the same console text.
TEST(Api, RunsAsTheCommandLine)
{
    Packed p;
    PackWithTheProgram(&p, 10000, 23);
    const zyntrax::Result pack =
        zyntrax::PackStlFile((p.dir / "m.stl").string(), (p.dir / "lib.zyp").string());
    ASSERT_TRUE(pack) << pack.message;
    EXPECT_TRUE(test::ReadFileBytes(p.dir / "lib.zyp") == p.zyp);
    const test::RunResult cli = test::RunProgram(p.dir.path(), {(p.dir / "m.stl").string(), (p.dir / "lib2.zyp").string()});
    std::string expected = cli.out;
    const std::string name = (p.dir / "lib2.zyp").string();
    for (size_t at = expected.find(name); at != std::string::npos; at = expected.find(name, at))
        expected.replace(at, name.size(), (p.dir / "lib.zyp").string());
    EXPECT_EQ(pack.console, expected);

    const zyntrax::Result unpack = zyntrax::UnpackZypFile((p.dir / "lib.zyp").string(), (p.dir / "lib.stl").string());
    ASSERT_TRUE(unpack) << unpack.message;
    EXPECT_TRUE(test::ReadFileBytes(p.dir / "lib.stl") == p.unpacked);
    EXPECT_EQ(unpack.console, std::string(test::kBanner) + "Read...\nReading file " + (p.dir / "lib.zyp").string() +
                                  ".\nWrite STL: ");
}

// Every failure comes back with the program's message and exit code, and
// leaves the outputs as they were (the sanitizer build checks that nothing
// leaks).
TEST(Api, FailuresCarryTheirMessages)
{
    test::ScratchDir dir;
    const std::string missing = (dir / "missing.zyp").string();
    zyntrax::Mesh mesh;
    zyntrax::Result r = zyntrax::ReadZyp(missing, &mesh);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.message, "Read error" + missing);
    EXPECT_EQ(r.status, zyntrax::Status::kNotFound);
    EXPECT_EQ(r.fileName, missing);
    EXPECT_EQ(r.systemError, ENOENT);
    EXPECT_EQ(mesh.FacetCount(), 0u);

    const std::string bad = "QUARVEL!" + std::string(200, '\0');
    r = zyntrax::ReadZypBytes(bad.data(), bad.size(), &mesh);
    EXPECT_EQ(r.message, "Invalid file format");
    r = zyntrax::ReadZypBytes(nullptr, 0, &mesh);
    EXPECT_EQ(r.message, "Invalid file format");
    // The damaged fixtures (two of them are sound files with odd fields).
    for (const std::string& name : test::FilesIn(test::fs::path(ZYNTRAX_FIXTURES_DIR) / "damaged")) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zyp") != 0 || name == "trailing_bytes.zyp" ||
            name == "width_0_fields.zyp")
            continue;
        SCOPED_TRACE(name);
        const std::string bytes = test::ReadFileBytes(test::fs::path(ZYNTRAX_FIXTURES_DIR) / "damaged" / name);
        using zyntrax::Status;
        const bool notZyp = name.rfind("truncated_in_signature", 0) == 0 || name.rfind("signature_byte", 0) == 0;
        const std::string expected = notZyp                   ? "Invalid file format"
                                     : name == "method_1.zyp" ? "Sorry, old pack method"
                                     : name == "method_3.zyp" ? "Sorry, unknown pack method"
                                                              : "Damaged ZYP file";
        const Status kind = notZyp                   ? Status::kNotZyp
                            : name == "method_1.zyp" ? Status::kOldMethod
                            : name == "method_3.zyp" ? Status::kUnknownMethod
                                                     : Status::kDamaged;
        std::string stl;
        r = zyntrax::ZypBytesToStl(bytes.data(), bytes.size(), &stl);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.message, expected);
        EXPECT_EQ(r.status, kind);
        EXPECT_TRUE(r.fileName.empty());
        EXPECT_TRUE(stl.empty());
        r = zyntrax::ReadZypBytes(bytes.data(), bytes.size(), &mesh);
        EXPECT_EQ(r.message, expected);
        EXPECT_EQ(r.status, kind);
        EXPECT_EQ(mesh.FacetCount(), 0u);
        // From a file: the same, the file named (the old method's message
        // comes from reading the file again).
        const std::string path = (test::fs::path(ZYNTRAX_FIXTURES_DIR) / "damaged" / name).string();
        r = zyntrax::ReadZyp(path, &mesh);
        EXPECT_EQ(r.message, expected);
        EXPECT_EQ(r.status, kind);
        EXPECT_EQ(r.fileName, path);
    }

    r = zyntrax::ReadStl((dir / "missing.stl").string(), &mesh);
    EXPECT_EQ(r.message, "File not found" + (dir / "missing.stl").string());
    EXPECT_EQ(r.status, zyntrax::Status::kNotFound);
    test::WriteFileBytes(dir / "text.stl", "solid x\nfacet normal 0 0 1\nouter\n");
    r = zyntrax::ReadStl((dir / "text.stl").string(), &mesh);
    EXPECT_EQ(r.message, "Error in file " + (dir / "text.stl").string() + " >outer<");
    EXPECT_EQ(r.status, zyntrax::Status::kDamaged);
    EXPECT_EQ(r.fileName, (dir / "text.stl").string());

    zyntrax::Mesh broken;
    broken.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    broken.faces = {0, 1, 3};
    std::string zyp;
    r = zyntrax::PackMesh(broken, &zyp);
    EXPECT_EQ(r.message, "Damaged internal Cloud file");
    EXPECT_EQ(r.status, zyntrax::Status::kDamaged);
    EXPECT_TRUE(zyp.empty());
    r = zyntrax::PackMeshToFile(broken, (dir / "no folder" / "m.zyp").string());
    EXPECT_EQ(r.message, "Read error" + (dir / "no folder" / "m.zyp").string());
    EXPECT_EQ(r.status, zyntrax::Status::kCannotWrite);
    EXPECT_EQ(r.systemError, ENOENT);

    test::WriteFileBytes(dir / "t.stl", test::BinaryStl("", {test::kTriangle}));
    test::WriteFileBytes(dir / "old.zyp", "kept");
    r = zyntrax::PackStlFile((dir / "t.stl").string(), (dir / "t.stl").string());
    EXPECT_EQ(r.message, "Output file is the input file: " + (dir / "t.stl").string());
    EXPECT_EQ(r.status, zyntrax::Status::kRefused);
    EXPECT_EQ(r.fileName, (dir / "t.stl").string());
    r = zyntrax::PackStlFile((dir / ".stl").string(), "");
    EXPECT_EQ(r.message, "Output file name would be nothing but its extension: " + (dir / ".zyp").string());
    EXPECT_EQ(r.status, zyntrax::Status::kRefused);
    r = zyntrax::UnpackZypFile((dir / "old.zyp").string(), (dir / "o.stl").string());
    EXPECT_EQ(r.message, "Invalid file format");
    EXPECT_EQ(r.status, zyntrax::Status::kNotZyp);
    EXPECT_EQ(r.fileName, (dir / "old.zyp").string());
    EXPECT_EQ(test::ReadFileBytes(dir / "old.zyp"), "kept");
    EXPECT_FALSE(test::fs::exists(dir / "o.stl"));
}

// PackStlFile packs and UnpackZypFile unpacks whatever the names look like:
// other extensions, dots in folders, "./". The files are the program's for
// the same mesh under plain names.
TEST(Api, FileCallsDoWhatTheirNamesSay)
{
    Packed p;
    PackWithTheProgram(&p, 3000, 24);
    const test::fs::path base = p.dir.path();
    test::fs::create_directories(base / "sub");
    test::fs::create_directories(base / "my.dir");
    const std::string stl = test::ReadFileBytes(base / "m.stl");
    struct Case {
        std::string input;   // an STL file
        std::string output;  // given, or empty for the default
        std::string written; // the .zyp file made
    };
    const Case packs[] = {
        {"cube.bin", "", "cube.zyp"},
        {"./sub/cube.stl", "", "./sub/cube.zyp"},
        {"my.dir/bracket.v2.stl", "", "my.dir/bracket.zyp"},
        {"noextension", "", "noextension.zyp"},
        {"in.zyp.stl", "packed.stl", "packed.stl"},
    };
    const test::fs::path before = test::fs::current_path();
    test::fs::current_path(base);
    for (const Case& c : packs) {
        SCOPED_TRACE(c.input);
        test::WriteFileBytes(c.input, stl);
        const zyntrax::Result r = zyntrax::PackStlFile(c.input, c.output);
        EXPECT_TRUE(r) << r.message;
        EXPECT_NE(r.console.find("\nReading file " + c.written + "\nCompearing two STL:"), std::string::npos);
        EXPECT_TRUE(test::ReadFileBytes(c.written) == p.zyp);
    }
    // .zyp data under any name unpacks.
    test::WriteFileBytes("cube.stl", p.zyp);
    const zyntrax::Result unpacked = zyntrax::UnpackZypFile("cube.stl", "out.bin");
    EXPECT_TRUE(unpacked) << unpacked.message;
    EXPECT_EQ(unpacked.console, std::string(test::kBanner) + "Read...\nReading file cube.stl\nWrite STL: ");
    const bool sameUnpack = test::ReadFileBytes("out.bin") == p.unpacked;
    test::WriteFileBytes("my.dir/part.v2.zyp", p.zyp);
    const zyntrax::Result byDefault = zyntrax::UnpackZypFile("my.dir/part.v2.zyp", "");
    const bool sameDefault = test::fs::exists("my.dir/part.stl") && test::ReadFileBytes("my.dir/part.stl") == p.unpacked;
    test::fs::current_path(before);
    EXPECT_TRUE(sameUnpack);
    EXPECT_TRUE(byDefault) << byDefault.message;
    EXPECT_TRUE(sameDefault);
}

// Every call that opens a file reads only a regular file: a folder, a
// device and a pipe are refused at once with the program's refusal text (a
// pipe without a writer must not hang the call), a file of /proc that says
// it is empty is a read error, not a read without end.
TEST(Api, OnlyRegularFilesAreRead)
{
    test::ScratchDir dir;
    const std::string fifo = (dir / "pipe.zyp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.zyp").string();
    test::fs::create_directories(folder);
    const std::string out = (dir / "out.any").string();
    using zyntrax::Status;
    struct Case {
        std::string path;
        std::string message;
        Status status;
    };
    std::vector<Case> cases = {
        {folder, "Input file is a folder, not a regular file: " + folder, Status::kRefused},
        {fifo, "Input file is a pipe, not a regular file: " + fifo, Status::kRefused},
        {"/dev/zero", "Input file is a device, not a regular file: /dev/zero", Status::kRefused},
    };
    const std::string pagemap = "/proc/self/pagemap";
    struct stat info;
    if (stat(pagemap.c_str(), &info) == 0 && access(pagemap.c_str(), R_OK) == 0)
        cases.push_back({pagemap, "Read error" + pagemap, Status::kCannotRead});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each call on a thread of its own: a call that waits for a writer
        // fails the test instead of hanging it.
        auto bounded = [&](auto call) {
            std::future<zyntrax::Result> done = std::async(std::launch::async, call);
            if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    close(writer);
                ADD_FAILURE() << "the call waited";
            }
            return done.get();
        };
        zyntrax::Mesh mesh;
        const zyntrax::Result results[] = {
            bounded([&] { return zyntrax::ReadZyp(c.path, &mesh); }),
            bounded([&] { return zyntrax::ReadStl(c.path, &mesh); }),
            bounded([&] { return zyntrax::PackStlFile(c.path, out); }),
            bounded([&] { return zyntrax::UnpackZypFile(c.path, out); }),
        };
        for (const zyntrax::Result& r : results) {
            EXPECT_FALSE(r);
            EXPECT_EQ(r.message, c.message);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.fileName, c.path);
        }
        EXPECT_FALSE(test::fs::exists(out));
    }
    // An output that is a folder or a pipe is refused as the program refuses it.
    zyntrax::Mesh one;
    one.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    one.faces = {0, 1, 2};
    for (const std::string& output : {folder, fifo}) {
        const zyntrax::Result r = zyntrax::PackMeshToFile(one, output);
        EXPECT_EQ(r.message, "Output file is " + std::string(output == folder ? "a folder" : "a pipe") +
                                 ", not a regular file: " + output);
        EXPECT_EQ(r.status, Status::kRefused);
    }
}

// Two threads packing and reading different meshes at once each get their
// own results and console text.
TEST(Api, TwoThreadsAtOnce)
{
    Packed a;
    Packed b;
    PackWithTheProgram(&a, 60000, 31);
    PackWithTheProgram(&b, 50000, 32);
    auto work = [](Packed* p, bool* same) {
        *same = true;
        for (int round = 0; round < 5; ++round) {
            const zyntrax::Result pack =
                zyntrax::PackStlFile((p->dir / "m.stl").string(), (p->dir / "t.zyp").string(), 4);
            zyntrax::Mesh mesh;
            const zyntrax::Result read = zyntrax::ReadZyp((p->dir / "t.zyp").string(), &mesh, 4);
            std::string zyp;
            const zyntrax::Result again = zyntrax::PackMesh(mesh, &zyp, 4);
            *same = *same && pack && read && again && zyp == p->zyp &&
                    test::ReadFileBytes(p->dir / "t.zyp") == p->zyp &&
                    pack.console.find("Compearing two STL:") != std::string::npos;
        }
    };
    bool sameA = false;
    bool sameB = false;
    std::thread first(work, &a, &sameA);
    std::thread second(work, &b, &sameB);
    first.join();
    second.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}

// Every mesh of the corpus folder: read, packed into the program's bytes,
// read back the same.
TEST(Api, CorpusMeshes)
{
    REQUIRE_CORPUS();
    for (const test::fs::path& file : test::CorpusFiles()) {
        SCOPED_TRACE(file.string());
        test::ScratchDir dir;
        test::fs::copy_file(file, dir / "c.stl");
        ASSERT_EQ(test::RunProgram(dir.path(), {"c.stl"}).exitCode, 0);
        zyntrax::Mesh mesh;
        ASSERT_TRUE(zyntrax::ReadStl((dir / "c.stl").string(), &mesh));
        std::string zyp;
        ASSERT_TRUE(zyntrax::PackMesh(mesh, &zyp));
        EXPECT_TRUE(zyp == test::ReadFileBytes(dir / "c.zyp"));
        zyntrax::Mesh back;
        ASSERT_TRUE(zyntrax::ReadZypBytes(zyp.data(), zyp.size(), &back));
        ExpectSameMesh(back, mesh);
    }
}
