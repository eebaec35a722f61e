#pragma once

#include <QString>

#include <stdexcept>

// This device's write counter could not be kept on disk (DeviceCounterFile): a write that went
// on would take a counter a restart may hand out again, and two different writes of this device
// would then look like one. The write stops instead, with the user's words.
class DeviceCounterError : public std::runtime_error {
public:
    explicit DeviceCounterError(const QString& file)
        : std::runtime_error(
            QStringLiteral("无法保存本机的写入计数（%1），为免新的改动与先前的改动混淆，已停止写入。"
                           "请检查磁盘空间和数据文件夹的写入权限后重试。")
                .arg(file)
                .toStdString())
    {
    }
};
