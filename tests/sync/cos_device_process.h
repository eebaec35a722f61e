#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// One simulated device for the cloud tests: a child copy of this test program with a data root,
// provider container and deletion log of its own (the deletion log is one per process), driven
// one command line at a time over stdin; it answers with lines and then "@@done" or "@@fail".
class CosDeviceProcess {
public:
    // The environment that turns a started copy into a device: its cloud device name and the
    // local COS server it syncs with.
    static constexpr const char* kNameVariable = "MORROWICK_COS_DEVICE_NAME";
    static constexpr const char* kEndpointVariable = "MORROWICK_COS_DEVICE_ENDPOINT";

    CosDeviceProcess(const QString& name, const QString& endpoint);
    ~CosDeviceProcess();

    // False when the device did not come up.
    bool started() const { return started_; }
    // Runs one command; the lines it printed, or throws with the output when it failed.
    QStringList run(const QString& command);
    QString output() const { return QString::fromUtf8(output_); }

private:
    // Waits, running the event loop (the COS server lives on it), until `marker` has come.
    bool waitFor(const QByteArray& marker);

    QString name_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    qsizetype consumed_ = 0;
    bool started_ = false;
};
