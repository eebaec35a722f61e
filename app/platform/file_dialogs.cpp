#include "platform/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QSaveFile>
#include <QWidget>

namespace {

QString filterFor(const QStringList& extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& ext : extensions)
        patterns.push_back(QStringLiteral("*.") + ext);
    return patterns.join(QLatin1Char(' '));
}

QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

class NativeFileDialogs final : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(SaveRequest request) override
    {
        const QString path = QFileDialog::getSaveFileName(
            dialogParent(), request.title, request.fileName, filterFor(request.extensions));
        if (path.isEmpty())
            co_return std::nullopt;
        if (!request.bytes.isEmpty())
            writeFileAtomically(path, request.bytes);
        std::optional<QString> result = path;
        co_return result;
    }

    QCoro::Task<QStringList> openFiles(OpenRequest request) override
    {
        const QString filter = filterFor(request.extensions);
        QStringList chosen;
        if (request.multiple) {
            chosen = QFileDialog::getOpenFileNames(dialogParent(), request.title, {}, filter);
        } else {
            const QString one = QFileDialog::getOpenFileName(dialogParent(), request.title, {}, filter);
            if (!one.isEmpty())
                chosen.push_back(one);
        }
        co_return chosen;
    }
};

std::shared_ptr<FileDialogs>& current()
{
    static std::shared_ptr<FileDialogs> dialogs = std::make_shared<NativeFileDialogs>();
    return dialogs;
}

} // namespace

FileDialogs& FileDialogs::instance()
{
    return *current();
}

void FileDialogs::setInstance(std::shared_ptr<FileDialogs> dialogs)
{
    current() = dialogs ? std::move(dialogs) : std::make_shared<NativeFileDialogs>();
}

QCoro::Task<std::optional<QString>> FileDialogs::saveWithFallback(SaveRequest request)
{
    // Hold the instance: a test may replace it while the dialog is open.
    std::shared_ptr<FileDialogs> dialogs = current();
    std::optional<QString> path;
    bool refused = false;
    try {
        auto first = dialogs->saveFile(request);
        path = co_await first;
    } catch (const FileDialogError&) {
        if (request.extensions.isEmpty())
            throw;
        refused = true;
    }
    if (refused) {
        request.extensions.clear();
        auto second = dialogs->saveFile(request);
        path = co_await second;
    }
    co_return path;
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileWriteError(QStringLiteral("无法写入文件：%1").arg(path).toStdString());
}
