#pragma once

#include <QObject>

#include <exception>

// The outcome of one start-up run, which may finish after its waiter has given up.
class BootstrapRun : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    std::exception_ptr error;

Q_SIGNALS:
    void settled();
};
