// Reads any bytes as a chat export in JSON, as a plain export and as a team export. The
// importer may refuse the file with its own error; anything else (a crash, another exception,
// a hang) is a fault.
#include "base/clock.h"
#include "import/deepseek_json_importer.h"
#include "import/import_format_error.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Clock::setInstance(std::make_shared<ManualClock>(1796083200000));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const DeepSeekJsonImporter importer;
    for (const bool team : { false, true }) {
        try {
            (void)importer.parseUtf8(bytes, team);
        } catch (const ImportFormatError&) {
        }
    }
    return 0;
}
