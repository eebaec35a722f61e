#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// A file picked in the composer stays where it is on the desktop; remember it (across
// restarts) so that it may be opened later. Absent when the picker gave no path.
QCoro::Task<std::optional<QString>> retainPickedFile(std::optional<QString> pickedPath);

// Asks the system to open a stored file with its default application. Only attachments and
// imported files in the app's documents folders, or files the user picked on this device, are
// opened; never the app's own data files and never a type that the system would run. Others
// give false.
QCoro::Task<bool> openStoredFile(QString path);

// Whether openStoredFile would hand the path to the system.
bool isOpenableStoredFile(const QString& path);
