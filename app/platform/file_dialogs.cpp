/*
 * Runs the open and save dialogs through one replaceable process-wide instance and keeps the
 * folder of the last chosen file in memory. The two static coroutines fill in an empty start
 * folder, hold their own reference to the instance while they await it, and record the folder once
 * a choice comes back. The native implementation writes the request's bytes itself, so a failed
 * write reaches the caller as an exception and that folder is not remembered.
 */
#include "platform/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

namespace {

// Builds the pattern list of a Qt name filter: "png" and "jpg" give "*.png *.jpg". No extensions
// give an empty filter, which restricts nothing.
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
        const QString start
            = request.folder.isEmpty() ? request.fileName : QDir(request.folder).filePath(request.fileName);
        const QString path = QFileDialog::getSaveFileName(
            dialogParent(), request.title, start, filterFor(request.extensions));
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
            chosen = QFileDialog::getOpenFileNames(dialogParent(), request.title, request.folder, filter);
        } else {
            const QString one
                = QFileDialog::getOpenFileName(dialogParent(), request.title, request.folder, filter);
            // A cancelled dialog returns an empty string; adding it would look like a choice of
            // one file.
            if (!one.isEmpty())
                chosen.push_back(one);
        }
        co_return chosen;
    }
};

QString& rememberedFolder()
{
    static QString folder;
    return folder;
}

// Returned by reference so that setInstance can replace the pointer held here.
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
    if (request.folder.isEmpty())
        request.folder = lastFolder();
    std::optional<QString> path;
    bool refused = false;
    try {
        auto first = dialogs->saveFile(request);
        path = co_await first;
    } catch (const FileDialogError&) {
        // Without extensions there is no filter to drop, so a retry would only repeat the same
        // request. A FileWriteError is not caught here, so a failed write does not open the dialog
        // again.
        if (request.extensions.isEmpty())
            throw;
        // C++ forbids co_await inside a catch handler, so the second attempt waits until the
        // handler is left.
        refused = true;
    }
    if (refused) {
        request.extensions.clear();
        auto second = dialogs->saveFile(request);
        path = co_await second;
    }
    if (path)
        rememberFolderOf(*path);
    co_return path;
}

QCoro::Task<QStringList> FileDialogs::openInLastFolder(OpenRequest request)
{
    std::shared_ptr<FileDialogs> dialogs = current();
    if (request.folder.isEmpty())
        request.folder = lastFolder();
    auto opening = dialogs->openFiles(request);
    QStringList chosen = co_await std::move(opening);
    if (!chosen.isEmpty())
        rememberFolderOf(chosen.first());
    co_return chosen;
}

QString FileDialogs::lastFolder()
{
    const QString remembered = rememberedFolder();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void FileDialogs::rememberFolderOf(const QString& chosenPath)
{
    if (chosenPath.isEmpty())
        return;
    // For "/a/b/c.txt" this keeps "/a/b".
    rememberedFolder() = QFileInfo(chosenPath).absolutePath();
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that replaces the target only in commit(), so a failure
    // at any of the three steps leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileWriteError(QStringLiteral("无法写入文件：%1").arg(path).toStdString());
}
