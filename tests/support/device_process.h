#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// One simulated device of a multi-device test: a child copy of a test program that runs only
// `childTest` (a test that serves commands with DeviceCommandLoop), with the extra environment
// that makes it a device. Driven one command line at a time over stdin; the child answers with
// lines and then "@@done" or "@@fail <reason>".
class DeviceProcess {
public:
    // `program` is the test program to start; empty means this one (a benchmark starts the test
    // program that holds the child test).
    DeviceProcess(QString name, const QString& childTest, const QProcessEnvironment& extra,
        std::chrono::milliseconds commandLimit = std::chrono::seconds(120), const QString& program = {});
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    const QString& name() const { return name_; }
    // False when the device did not come up.
    bool started() const { return started_; }
    // Runs one command, running this process's event loop meanwhile (the local servers live on
    // it); the lines it printed, or throws with the output when it failed.
    QStringList run(const QString& command);
    // Everything the child printed so far.
    QString output() const { return QString::fromUtf8(output_); }
    // Tells the device to quit and waits for it: true when it ended by itself with exit code 0
    // (a device that crashes while closing down counts as a failure of the test).
    bool quit();

private:
    bool waitForAnswer(qsizetype from, std::chrono::milliseconds limit);

    QString name_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    std::chrono::milliseconds commandLimit_;
    bool started_ = false;
};
