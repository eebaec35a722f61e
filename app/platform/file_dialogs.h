#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// A file dialog that could not be shown (for example with the given extension filter).
class FileDialogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A chosen file that could not be written. The text is Chinese and is shown as it stands.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native open and save dialogs behind one seam, so screens stay testable: tests install a
// scripted instance that answers without a window.
class FileDialogs {
public:
    struct SaveRequest {
        QString title;
        QString fileName; // proposed name
        QByteArray bytes; // written to the chosen path; nothing is written when empty
        QStringList extensions; // allowed extensions without the dot; empty: any file
        QString folder; // where the dialog starts; saveWithFallback fills it
    };
    struct OpenRequest {
        QString title;
        QStringList extensions;
        bool multiple = false;
        QString folder; // where the dialog starts; openInLastFolder fills it
    };

    virtual ~FileDialogs() = default;

    // Shows the dialog and writes the bytes; the chosen path, or nothing when cancelled.
    // Throws FileDialogError when the dialog cannot be shown, FileWriteError when the file
    // cannot be written.
    virtual QCoro::Task<std::optional<QString>> saveFile(SaveRequest request) = 0;
    // The chosen files (empty when cancelled).
    virtual QCoro::Task<QStringList> openFiles(OpenRequest request) = 0;

    static FileDialogs& instance();
    // nullptr restores the native dialogs.
    static void setInstance(std::shared_ptr<FileDialogs> dialogs);

    // Saving as every screen does it: with the extension filter first, and once more without it
    // when the dialog refuses the filter.
    // It starts in the last folder used (lastFolder) and remembers the one chosen.
    static QCoro::Task<std::optional<QString>> saveWithFallback(SaveRequest request);
    // Opening as the import screens do it: in the last folder used, remembering the one chosen.
    static QCoro::Task<QStringList> openInLastFolder(OpenRequest request);

    // The folder of the last file chosen in this run for an import or an export, while it
    // exists; else the user's documents folder (their home without one).
    static QString lastFolder();
    static void rememberFolderOf(const QString& chosenPath);
};

// Writes `bytes` to `path` atomically; throws FileWriteError "无法写入文件：<path>" on failure.
void writeFileAtomically(const QString& path, const QByteArray& bytes);
