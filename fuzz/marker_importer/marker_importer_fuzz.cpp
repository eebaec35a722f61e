// Cuts any text into turns at speaker marks. The first line, when it is a JSON object, is the
// format a model would have described (marks and a time pattern, which comes from outside too);
// otherwise the built-in marks apply. Refusing with the importer's own error is fine; anything
// else is a fault.
#include "base/clock.h"
#include "base/json.h"
#include "import/import_format_error.h"
#include "import/import_format_spec.h"
#include "import/spec_based_importer.h"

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    ImportFormatSpec spec;
    QByteArray log = bytes;
    if (newline >= 0) {
        try {
            const Json json = jsonParse(bytes.left(newline));
            if (json.is_object()) {
                spec = ImportFormatSpec::fromJson(json);
                log = bytes.mid(newline + 1);
            }
        } catch (const JsonParseError&) {
        }
    }
    try {
        (void)SpecBasedImporter().parse(QString::fromUtf8(log), QStringLiteral("conv-fuzz"), spec);
    } catch (const ImportFormatError&) {
    }
    for (const QString& line : QString::fromUtf8(log).split(QLatin1Char('\n')).mid(0, 8)) {
        try {
            (void)SpecBasedImporter::parseTime(line);
        } catch (const ImportFormatError&) {
        }
    }
    return 0;
}
