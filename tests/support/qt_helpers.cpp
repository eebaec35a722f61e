/*
 * Runs the Qt event loop from test code, renders widgets to PNG files and reads whole files. Both
 * waiting functions alternate short bursts of event processing with a 1 ms sleep, so timers and
 * queued deliveries proceed while the test waits. The two grab functions share one rule for the
 * target path and differ in pixel density.
 */
#include "support/qt_helpers.h"

#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QThread>

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that came true during the last burst still
    // counts past the deadline.
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void pumpEvents(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

namespace {
QString grabPath(const QString& name)
{
    QString dir = qEnvironmentVariable("MORROWICK_GRAB_DIR");
    if (dir.isEmpty() && qEnvironmentVariableIsSet("MORROWICK_BIN_DIR"))
        dir = QDir(qEnvironmentVariable("MORROWICK_BIN_DIR")).absoluteFilePath(QStringLiteral("../grabs"));
    // Without either variable the test home is used, then the temp folder.
    if (dir.isEmpty())
        dir = TestHomeListener::home().isEmpty() ? QDir::tempPath() : TestHomeListener::home();
    QDir().mkpath(dir);
    return QDir(dir).filePath(name.endsWith(QLatin1String(".png")) ? name : name + ".png");
}
} // namespace

QString grabToPng(QWidget* widget, const QString& name)
{
    const QString path = grabPath(name);
    widget->grab().save(path, "PNG");
    return path;
}

QString grabToPngAtScale(QWidget* widget, const QString& name, qreal scale)
{
    const QString path = grabPath(name);
    // At scale 1.5 a 200 x 100 widget gets 300 x 150 pixels, while painting keeps its 200 x 100
    // coordinates.
    QPixmap pixmap(widget->size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    widget->render(&pixmap);
    pixmap.save(path, "PNG");
    return path;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so a partial read shows up here.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString());
    return bytes;
}
