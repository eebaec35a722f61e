// The importers are not built yet: a file that would be imported is reported missing when it
// is, and otherwise left alone without a word.
#include "import/external_file_import.h"

#include <QFileInfo>

QCoro::Task<ExternalImportResult> importExternalFile(di::ProviderContainer*, QString path)
{
    const QString lower = path.toLower();
    if (!lower.endsWith(QLatin1String(".zip")) && !lower.endsWith(QLatin1String(".json")))
        co_return ExternalImportResult {};
    if (!QFileInfo::exists(path))
        co_return ExternalImportResult { true,
            QStringLiteral("打开文件失败：") + path + QStringLiteral(" 不存在") };
    co_return ExternalImportResult {};
}
