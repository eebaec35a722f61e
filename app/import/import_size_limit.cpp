// The size refusal on its own, so the archive and JSON readers that quote it link without the
// rest of the import flow (the fuzz targets build only those readers).
#include "import/import_orchestrator.h"

QString ImportOrchestrator::tooLargeMessage(qint64 bytes)
{
    return QStringLiteral("文件太大（%1 MB），超过了 %2 MB 的导入上限。请确认选择的是一个会话的导出文件。")
        .arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1)
        .arg(kMaxFileBytes / (1024 * 1024));
}
