/*
 * Carries the stored count beside the failure's reason and words the message by that count.
 */
#include "import/import_interrupted.h"

ImportInterrupted::ImportInterrupted(int stored, const QString& reason)
    : std::runtime_error(reason.toStdString())
    , stored_(stored)
{
}

QString ImportInterrupted::describe(int stored, const QString& reason, const QString& whenNothingStored)
{
    // A negative count reads as nothing stored.
    if (stored <= 0)
        return whenNothingStored + reason;
    return QStringLiteral("已导入 ") + QString::number(stored) + QStringLiteral(" 条消息后失败：") + reason;
}
