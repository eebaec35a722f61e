/*
 * Supplies the save and open callbacks on top of Qt's file dialogs. Saving also writes the bytes,
 * while opening returns just the name and path; a cancelled dialog gives no value, and a failed
 * write throws.
 */
#include "features/settings/ui/full_data_file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

FullDataFileDialogs FullDataFileDialogs::native()
{
    FullDataFileDialogs dialogs;
    dialogs.save = [](QWidget* parent, const SaveRequest& request) -> std::optional<QString> {
        QStringList patterns;
        // Extensions "zip" and "db" become the filter "*.zip *.db"; an empty list gives an empty
        // filter, which restricts nothing.
        for (const QString& extension : request.extensions)
            patterns << QStringLiteral("*.") + extension;
        const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
        const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(request.suggestedName);
        const QString path = QFileDialog::getSaveFileName(parent, request.title, start, filter);
        if (path.isEmpty())
            return std::nullopt;
        // QSaveFile writes to a temporary file and replaces the target on commit. A failed open or
        // a short write stops the chain before commit, so an existing file at that path keeps its
        // content.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(request.bytes) != request.bytes.size() || !file.commit())
            throw std::runtime_error(("无法写入文件：" + path).toStdString());
        return path;
    };
    dialogs.open = [](QWidget* parent) -> std::optional<PickedFile> {
        const QString path = QFileDialog::getOpenFileName(parent, QString(),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        if (path.isEmpty())
            return std::nullopt;
        PickedFile picked;
        picked.name = QFileInfo(path).fileName();
        picked.path = path;
        // The content is read by the caller from the path, so a large file is not read twice.
        return picked;
    };
    return dialogs;
}
