// Reads any text as a plain-text chat log. Refusing it with the importer's own error is fine;
// anything else is a fault.
#include "base/clock.h"
#include "import/import_format_error.h"
#include "import/plain_text_importer.h"

#include <QString>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Clock::setInstance(std::make_shared<ManualClock>(1796083200000));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)PlainTextImporter().parse(text, QStringLiteral("conv-fuzz"));
    } catch (const ImportFormatError&) {
    }
    return 0;
}
