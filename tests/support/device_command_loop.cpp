/*
 * Lets a child process obey commands from stdin while its event loop keeps running. serve()
 * announces itself, then a notifier on stdin collects bytes, cuts them into lines and passes each
 * to the callback. Answers go out through say(), as does whatever the callback reports with it, so
 * a command's own lines come before its closing "@@done" or "@@fail".
 */
#include "support/device_command_loop.h"

#include <QByteArray>
#include <QEventLoop>
#include <QSocketNotifier>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace DeviceCommandLoop {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // A piped stdout is block buffered, so without the flush the parent would wait for a line
    // still held here.
    std::fflush(stdout);
}

void serve(const std::function<void(const QString&)>& run)
{
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Outlives a single read, because a read may end mid-line or bring several lines: "a\nb" runs
    // "a" and keeps "b" until its newline comes.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of input: the parent closed the pipe or is gone, so the child stops
        // serving.
        if (got <= 0) {
            loop.quit();
            return;
        }
        pending.append(buffer, got);
        // One command at a time: the next line waits until this one has answered.
        input.setEnabled(false);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString command = QString::fromUtf8(pending.left(end)).trimmed();
            // Removed before the command runs, so the line is not met again in the next round.
            pending.remove(0, end + 1);
            if (command == QLatin1String("quit")) {
                loop.quit();
                return;
            }
            if (command.isEmpty())
                continue;
            try {
                run(command);
                say(QStringLiteral("@@done"));
            } catch (const std::exception& e) {
                // simplified() turns line breaks in the reason into spaces, which keeps the
                // failure on one protocol line.
                say(QStringLiteral("@@fail ") + QString::fromUtf8(e.what()).simplified());
            }
        }
        // Reading resumes only after every complete line has been answered; a command that spins
        // its own event loop therefore can't re-enter this handler.
        input.setEnabled(true);
    });
    say(QStringLiteral("@@ready"));
    loop.exec();
}

} // namespace DeviceCommandLoop
