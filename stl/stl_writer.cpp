#include "stl/stl_writer.h"

#include <algorithm>
#include <cstring>

bool FlushRecords(RecordBlock* block)
{
    // The count is cleared before the write, so a failed block is dropped, not retried; an empty
    // block writes nothing and succeeds.
    const size_t bytes = size_t(block->inBlock) * kStlRecordSize;
    block->inBlock = 0;
    return fwrite(block->bytes, 1, bytes, block->file) == bytes;
}

bool AppendRecord(RecordBlock* block, const StlRecord& record)
{
    // There is room for one more record because a block that fills is flushed before the call
    // returns.
    EncodeStlRecord(record, block->bytes + block->inBlock * kStlRecordSize);
    return ++block->inBlock < kBlockRecords || FlushRecords(block);
}

int32_t AppendRecordBytes(RecordBlock* block, const uint8_t* records, int32_t n)
{
    int32_t done = 0;
    // With an empty block and n = 3000 the takes are 1024, 1024 and 952; if the second write
    // fails, 2047 is returned.
    while (done < n) {
        const int32_t take = std::min(kBlockRecords - block->inBlock, n - done);
        memcpy(block->bytes + size_t(block->inBlock) * kStlRecordSize, records + size_t(done) * kStlRecordSize,
               size_t(take) * kStlRecordSize);
        block->inBlock += take;
        done += take;
        // The record that filled the block is the one whose append failed.
        if (block->inBlock == kBlockRecords && !FlushRecords(block))
            return done - 1;
    }
    return n;
}
