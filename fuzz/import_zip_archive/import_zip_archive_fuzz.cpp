// Reads any bytes as a chat-export archive: opens it, reads every entry, decodes the JSON files
// and puts any "mapping" tree in conversation order. Refusing the archive or an entry with the
// importer's own error is fine; anything else (a crash, another exception, a hang, memory
// beyond what the archive declares) is a fault.
#include "base/clock.h"
#include "import/deepseek_mapping.h"
#include "import/import_format_error.h"
#include "import/import_zip_archive.h"
#include "import/json_tree.h"
#include "import/zip_json.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Clock::setInstance(std::make_shared<ManualClock>(1796083200000));
    return 0;
}

namespace {

void walk(const JsonTree::Value& value, int depth)
{
    if (depth > 8)
        return;
    if (value.isObject()) {
        if (const JsonTree::Value mapping = value.get("mapping"); mapping.isObject()) {
            int count = 0;
            (void)linearizeDeepSeekMappingJson(mapping, &count);
        }
        (void)ZipJson::time(value.get("inserted_at"));
        for (const JsonTree::Member& member : value.members())
            walk(member.value, depth + 1);
    } else if (value.isArray()) {
        for (const JsonTree::Value& element : value.elements())
            walk(element, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::shared_ptr<ImportZipArchive> archive;
    try {
        archive = ImportZipArchive::open(bytes);
    } catch (const ImportFormatError&) {
        return 0;
    }
    for (const ImportZipArchive::Entry& entry : archive->entries()) {
        (void)archive->find(entry.name);
        try {
            if (entry.name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
                walk(ZipJson::decode(*archive, entry)->root(), 0);
            else
                (void)archive->read(entry);
        } catch (const ImportFormatError&) {
        }
    }
    return 0;
}
