#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A simulated device run as a child copy of a test program (one gtest filter picks its serving
// test), driven one command line at a time over stdin. It prints "@@ready" once up, and answers
// each command with lines and then "@@done" or "@@fail".
class ChildDeviceProcess {
public:
    // `program` is this test program when empty.
    ChildDeviceProcess(QString name, const QProcessEnvironment& env, const QString& gtestFilter,
        const QString& program = {});
    // Asks the device to quit, and kills it when it does not.
    ~ChildDeviceProcess();
    ChildDeviceProcess(const ChildDeviceProcess&) = delete;
    ChildDeviceProcess& operator=(const ChildDeviceProcess&) = delete;

    const QString& name() const { return name_; }

    // False when the device did not come up.
    bool started() const { return started_; }
    // Runs one command; the lines it printed, or throws with the output when it failed.
    QStringList run(const QString& command);
    // Ends the device at once, as a crash or a pulled plug would.
    void kill();
    // Runs a command after which the device ends by itself, without its quit steps (as a crash
    // would): true when it ended so, with `exitCode`, rather than answering or timing out.
    bool runUntilGone(const QString& command, int exitCode);
    // Asks the device to quit and waits for it: true when it ended by itself with exit code 0,
    // so a device that crashes while closing down fails its test.
    bool quit();
    QString output() const { return QString::fromUtf8(output_); }

private:
    // Waits, running the event loop (local servers live on it), until `marker` has come.
    bool waitFor(const QByteArray& marker);

    QString name_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    qsizetype consumed_ = 0;
    bool started_ = false;
};
