#include "tests/reference/reference_ascii.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/report_error.h"
#include "packed/bitstream.h"
#include "stl/stl_writer.h"

// A carriage return that ends the text or stands before another byte stays: "a\r\r\nb" becomes
// "a\r\nb", since only the second one has a line feed behind it.
std::string DropCarriageReturns(const std::string& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += bytes[i];
    return text;
}

static bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Takes a word that fscanf allocated; an earlier word stays when none came.
static void Keep(std::string* word, char* fresh)
{
    if (fresh != nullptr) {
        *word = fresh;
        free(fresh);
    }
}

static void SkipLine(FILE* in)
{
    for (int c = getc(in); c != EOF && c != '\n' && c != '\r'; c = getc(in)) {
    }
}

static void WriteCount(FILE* out, int32_t n)
{
    uint8_t count[4];
    StoreLe32(count, uint32_t(n));
    fseek(out, 80, SEEK_SET);
    fwrite(count, 1, 4, out);
    fflush(out);
}

// Words are read with the POSIX m modifier ("%ms": fscanf allocates a word of
// any length), which ISO C++ lacks: GCC's pedantic format check flags every
// such call, and no narrower switch than -Wformat silences it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
int32_t ReferenceConvertAsciiStl(FILE* in, const char* inputName, FILE* out, const char* outputName)
{
    std::string first;
    std::string second;
    int c = getc(in);
    while (c != EOF && IsSpace(c))
        c = getc(in);
    for (; c != EOF; c = getc(in)) {
        first += char(c);
        if (c == '\n' || c == '\r')
            break;
    }
    const char* line = first.c_str();
    size_t length = 0;
    while (line[length] != '\0' && !IsSpace(line[length]))
        ++length;
    if (length != 5 || strncasecmp(line, "solid", 5) != 0) {
        ReportError(0x8000, "Nontext STL file");
        return 2;
    }
    uint8_t head[84] = {};
    strncpy(reinterpret_cast<char*>(head), line + length, 80);
    fwrite(head, 1, 84, out);

    int32_t n = 0;
    StlRecord record = {};
    for (;;) {
        // Facet head, or the end of a solid and perhaps the start of another.
        bool facet = false;
        for (bool nextSolid = false;; nextSolid = true) {
            char* w1 = nullptr;
            char* w2 = nullptr;
            int behind1 = -1;
            int behind2 = -1;
            const long start = ftell(in);
            const int got = fscanf(in, "%ms%n %ms%n %f %f %f", &w1, &behind1, &w2, &behind2, &record.normal[0],
                                   &record.normal[1], &record.normal[2]);
            Keep(&first, w1);
            Keep(&second, w2);
            // A "solid" line that the input ends behind starts nothing.
            if (got == EOF && nextSolid) {
                printf("%li\n", long(n));
                WriteCount(out, n);
                return 0;
            }
            if (got == 5) {
                facet = strcasecmp(first.c_str(), "facet") == 0 && strcasecmp(second.c_str(), "normal") == 0;
                break;
            }
            long behind = -1;
            if (got >= 1 && strcasecmp(first.c_str(), "endsolid") == 0)
                behind = start + behind1;
            else if (got >= 1 && strcasecmp(first.c_str(), "end") == 0 && strcasecmp(second.c_str(), "solid") == 0)
                behind = start + (got >= 2 ? behind2 : behind1);
            if (behind < 0)
                break;
            fseek(in, behind, SEEK_SET);
            SkipLine(in);
            char* w = nullptr;
            const int more = fscanf(in, "%ms", &w);
            Keep(&first, w);
            if (more != 1 || strcasecmp(first.c_str(), "solid") != 0) {
                printf("%li\n", long(n));
                WriteCount(out, n);
                return 0;
            }
            SkipLine(in);
        }
        bool ok = facet;
        if (ok) {
            char* w1 = nullptr;
            char* w2 = nullptr;
            const int got = fscanf(in, "%ms %ms", &w1, &w2);
            Keep(&first, w1);
            Keep(&second, w2);
            ok = got == 2 && strcasecmp(first.c_str(), "outer") == 0 && strcasecmp(second.c_str(), "loop") == 0;
        }
        for (int k = 0; k < 3 && ok; ++k) {
            char* w = nullptr;
            const int got = fscanf(in, "%ms %f %f %f", &w, &record.vertex[k][0], &record.vertex[k][1],
                                   &record.vertex[k][2]);
            Keep(&first, w);
            ok = got == 4 && strcasecmp(first.c_str(), "vertex") == 0;
        }
        if (ok) {
            uint8_t bytes[kStlRecordSize];
            record.attribute = 0;
            EncodeStlRecord(record, bytes);
            fwrite(bytes, 1, kStlRecordSize, out);
            for (const char* keyword : {"endloop", "endfacet"}) {
                char* w = nullptr;
                const int got = fscanf(in, "%ms", &w);
                Keep(&first, w);
                if (ok)
                    ok = got == 1 && strcasecmp(first.c_str(), keyword) == 0;
                if (!ok)
                    break;
            }
        }
        if (!ok) {
            const std::string text = std::string("Error in file ") + inputName + " >" + first.c_str() + "<";
            ReportError(0x8000, text.c_str());
            if (n <= 10) {
                fflush(out);
                return 1;
            }
            WriteCount(out, n);
            ReportError(-1, ("First " + std::to_string(n) + " facets read").c_str());
            return 0;
        }
        ++n;
        if (n % 100 == 0)
            printf("%li\r", long(n));
    }
    (void)outputName;
}
#pragma GCC diagnostic pop
