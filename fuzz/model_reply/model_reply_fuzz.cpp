// Reads any text as a model's reply: the memory fields of an extraction and the format
// description of a chat log. A reply is outside input like any file: the readers may find
// nothing or refuse it with their own error, never more.
#include "ai/memory_extractor.h"
#include "base/json.h"
#include "import/import_format_analyzer.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QMap<QString, QString> fields = MemoryExtractor::parseMemoryFields(reply);
    for (const QString& value : fields)
        (void)MemoryExtractor::readImportance(value);
    try {
        (void)ImportFormatAnalyzer::readReply(reply);
    } catch (const JsonParseError&) {
    }
    return 0;
}
