#include "stl/stl_writer.h"

#include <cstring>

#include "driver/report_error.h"
#include "packed/bitstream.h"

// Records are gathered into blocks, so a large mesh costs few system calls.
constexpr int32_t kBlockRecords = 1024;

void EncodeStlRecord(const StlRecord& record, uint8_t out[kStlRecordSize])
{
    float values[12];
    memcpy(values, record.normal, 12);
    memcpy(values + 3, record.vertex, 36);
    for (int k = 0; k < 12; ++k) {
        uint32_t bits;
        memcpy(&bits, &values[k], 4);
        StoreLe32(out + 4 * k, bits);
    }
    StoreLe16(out + 48, record.attribute);
}

void DecodeStlRecord(const uint8_t in[kStlRecordSize], StlRecord* record)
{
    float values[12];
    for (int k = 0; k < 12; ++k) {
        const uint32_t bits = LoadLe32(in + 4 * k);
        memcpy(&values[k], &bits, 4);
    }
    memcpy(record->normal, values, 12);
    memcpy(record->vertex, values + 3, 36);
    record->attribute = LoadLe16(in + 48);
}

static bool WriteBlock(FILE* file, const char* name, const uint8_t* block, int32_t nRecord)
{
    const size_t bytes = size_t(nRecord) * kStlRecordSize;
    if (fwrite(block, 1, bytes, file) == bytes)
        return true;
    ReportError(3, name);
    return false;
}

int32_t WriteStlRecords(FILE* file, const char* name, const StlModel* models, int32_t nModel)
{
    uint8_t head[kStlHeadSize] = {};
    memcpy(head, models[0].header, kStlHeaderSize);
    int64_t count = 0;
    for (int32_t m = 0; m < nModel; ++m)
        count += models[m].nFacet;
    StoreLe32(head + kStlHeaderSize, uint32_t(count));
    if (fwrite(head, 1, kStlHeadSize, file) != size_t(kStlHeadSize)) {
        ReportError(3, name);
        return 3;
    }

    uint8_t block[kBlockRecords * kStlRecordSize];
    int32_t inBlock = 0;
    for (int32_t m = 0; m < nModel; ++m) {
        const StlModel& model = models[m];
        for (int32_t i = 0; i < model.nFacet; ++i) {
            // Every facet reaching here has passed the unpacker's index check.
            PrefetchCorners(model, i + kPrefetchFacets);
            float e[kExpandedSize] = {};
            ExpandFacet(e, model.f[i], model.v, model.nVertex);
            StlRecord record;
            memcpy(record.normal, e, 12);
            memcpy(record.vertex, e + 3, 36);
            record.attribute = 0;
            EncodeStlRecord(record, block + inBlock * kStlRecordSize);
            if (++inBlock == kBlockRecords) {
                if (!WriteBlock(file, name, block, inBlock))
                    return 3;
                inBlock = 0;
            }
        }
    }
    if (inBlock > 0 && !WriteBlock(file, name, block, inBlock))
        return 3;
    return 0;
}

int32_t WriteBinaryStl(const char* name, const StlModel* models, int32_t nModel)
{
    FILE* file = fopen(name, "wb");
    if (file == nullptr) {
        ReportError(0x8001, name);
        return 2;
    }
    int32_t result = WriteStlRecords(file, name, models, nModel);
    // A full disk often shows only when the last buffer is flushed.
    if (fclose(file) != 0 && result == 0) {
        ReportError(3, name);
        result = 3;
    }
    return result;
}
