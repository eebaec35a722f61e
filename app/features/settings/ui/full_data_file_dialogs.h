#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The save and open dialogs of the full-data transfer, replaceable (tests answer them without a
// native dialog).
struct FullDataFileDialogs {
    struct SaveRequest {
        QString title;
        QString suggestedName;
        QByteArray bytes;
        // Allowed extensions without the dot; empty allows any file.
        QStringList extensions;
    };
    struct PickedFile {
        QString name;
        QString path;
        QByteArray content;
    };

    // Writes the bytes where the user chose and yields that path; nothing when cancelled.
    // Throws when the dialog or the write fails.
    std::function<std::optional<QString>(QWidget* parent, const SaveRequest& request)> save;
    // One file of any kind with its content; nothing when cancelled.
    std::function<std::optional<PickedFile>(QWidget* parent)> open;

    // The platform's own dialogs.
    static FullDataFileDialogs native();
};
