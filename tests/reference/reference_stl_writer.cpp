#include "tests/reference/reference_stl_writer.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/report_error.h"
#include "stl/stl_writer.h"

static int32_t WriteFailed(const char* name)
{
    ReportError(kMsgWriteError, name);
    return kStlWriteFailed;
}

static bool WriteFacets(RecordBlock* block, const StlModel& model)
{
    for (int32_t i = 0; i < model.nFacet; ++i) {
        // Every facet reaching here has passed the unpacker's index check.
        float e[kExpandedSize] = {};
        ExpandFacet(e, model.f[i], model.v, model.nVertex);
        StlRecord record;
        memcpy(record.normal, e, sizeof record.normal);
        memcpy(record.vertex, e + 3, sizeof record.vertex);
        record.attribute = 0;
        if (!AppendRecord(block, record))
            return false;
    }
    return true;
}

int32_t WriteStlRecords(FILE* file, const char* name, const StlModel* models, int32_t nModel)
{
    uint8_t head[kStlHeadSize] = {};
    memcpy(head, models[0].header, kStlHeaderSize);
    int64_t count = 0;
    for (int32_t m = 0; m < nModel; ++m)
        count += models[m].nFacet;
    StoreLe32(head + kStlHeaderSize, uint32_t(count));
    if (fwrite(head, 1, kStlHeadSize, file) != size_t(kStlHeadSize))
        return WriteFailed(name);
    RecordBlock block;
    block.file = file;
    bool written = true;
    for (int32_t m = 0; m < nModel && written; ++m)
        written = WriteFacets(&block, models[m]);
    written = written && FlushRecords(&block);
    return written ? kStlWritten : WriteFailed(name);
}

int32_t WriteBinaryStl(const char* name, const StlModel* models, int32_t nModel)
{
    FILE* file = fopen(name, "wb");
    if (file == nullptr) {
        ReportOpenFailure(kFileFault | kMsgFileNotFound, name);
        return kStlNotCreated;
    }
    int32_t result = WriteStlRecords(file, name, models, nModel);
    // A full disk often shows only when the last buffer is flushed.
    if (fclose(file) != 0 && result == kStlWritten)
        result = WriteFailed(name);
    return result;
}
