#include "support/qt_helpers.h"

#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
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

QString grabToPng(QWidget* widget, const QString& name)
{
    QString dir = qEnvironmentVariable("MORROWICK_GRAB_DIR");
    if (dir.isEmpty())
        dir = TestHomeListener::home().isEmpty() ? QDir::tempPath() : TestHomeListener::home();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name.endsWith(QLatin1String(".png")) ? name : name + ".png");
    widget->grab().save(path, "PNG");
    return path;
}
