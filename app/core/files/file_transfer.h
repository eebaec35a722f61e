#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// A file picked in the composer stays where it is on the desktop; remember it so that it may
// be opened later. Absent when the picker gave no path.
QCoro::Task<std::optional<QString>> retainPickedFile(std::optional<QString> pickedPath);

// Asks the system to open a stored file with its default application. Only files inside the
// app's data folder, or picked on this device in this session, are opened; others give false.
QCoro::Task<bool> openStoredFile(QString path);

// Whether openStoredFile would hand the path to the system.
bool isOpenableStoredFile(const QString& path);
