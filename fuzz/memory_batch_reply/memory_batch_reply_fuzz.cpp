// Reads any text as the model's answer to a batch memory extraction and to its refine step.
// The readers may find nothing or throw; a crash, a hang or a group naming a memory that was
// not offered is a fault.
#include "ai/memory_batch_reply.h"

#include <QString>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)MemoryBatchReply::readItems(reply);
    } catch (const std::exception&) {
    }
    for (const int count : { 0, 1, 7 }) {
        try {
            for (const MemoryBatchReply::Group& group : MemoryBatchReply::readGroups(reply, count)) {
                if (group.keep < 0 || group.keep >= count)
                    __builtin_trap();
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
