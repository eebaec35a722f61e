#pragma once

#include "ai/ai_request_error.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <optional>

// One running HTTP exchange of an AI client: owns its reply, enforces the time-outs and turns
// transport failures into AiRequestError values with our own wording (never Qt's error strings,
// which quote the URL).
//
// Time-outs are inactivity time-outs: the connect time-out runs until the request starts going
// out, the send time-out between two pieces of an upload, and the receive time-out until the
// answer begins and between any two pieces of it, so a long reply never times out while data
// keeps arriving. A deadline, when the request has one, ends the whole exchange however the
// service keeps it alive (a blank now and then).
class AiHttpExchange : public QObject {
    Q_OBJECT
public:
    struct Timeouts {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds send;
        std::chrono::milliseconds receive;
        QDeadlineTimer deadline { QDeadlineTimer::Forever };
    };

    // Takes ownership of `reply`.
    AiHttpExchange(QNetworkReply* reply, Timeouts timeouts);
    ~AiHttpExchange() override;

    bool isFinished() const { return m_finished; }
    // The HTTP status once the answer's header has arrived.
    std::optional<int> statusCode() const { return m_statusCode; }
    // Set when the exchange failed below HTTP: time-out, cancel, connection failure, body cut off.
    const std::optional<AiRequestError>& failure() const { return m_failure; }
    // Whether the body ended early or broken (also for an answer with an error status).
    bool bodyBroken() const { return m_bodyBroken; }

    QByteArray readAll();

    // Aborts the connection at once; the exchange finishes as cancelled.
    void cancel();

    // The failure for a Qt network error of an exchange that got no usable answer. Its text holds
    // no number and names the cause in words the chat's error wording reads correctly.
    static AiRequestError transportFailure(QNetworkReply::NetworkError code, bool headerReceived);
    // The host and, when the address names one, the port of `url`, as failures name the server.
    static QString serverOf(const QUrl& url);
    // The failure of an exchange whose deadline came before its end.
    static AiRequestError deadlineFailure();

    // `co_await exchange->nextChange()` resumes after data, the header or the end arrived.
    // QCoro's signal awaiter is not used here: it resumes through queued calls that outlive the
    // awaiting frame when a signal fires twice before the first call is delivered. Ours posts at
    // most one resumption, for this object only, so it does nothing once the object is gone. At
    // the end of the process a wait still pending cancels the exchange, which resumes it.
    auto nextChange()
    {
        struct Awaiter {
            AiHttpExchange* exchange;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) { exchange->waitFor(waiter); }
            void await_resume() const noexcept { }
        };
        return Awaiter { this };
    }

Q_SIGNALS:
    // Data arrived, the header arrived, or the exchange finished.
    void changed();

private:
    enum class Phase { Connect, Send, Receive };

    void notify();
    void waitFor(std::coroutine_handle<> waiter);
    void resumeWaiter();
    void enterPhase(Phase phase);
    void touch();
    std::chrono::milliseconds currentLimit() const;
    void onTimeout();
    void onDeadline();
    void onFinished();
    void failWith(AiRequestError error);

    QPointer<QNetworkReply> m_reply;
    Timeouts m_timeouts;
    QTimer m_timer;
    QTimer m_deadlineTimer;
    // Time of the last sign of life; the timer is only re-armed when it fires, so a fast stream
    // does not pay for a timer restart on every read.
    QElapsedTimer m_sinceActivity;
    Phase m_phase = Phase::Connect;
    std::coroutine_handle<> m_waiter;
    // The waiter's place among the waits the end of the process ends.
    quint64 m_waitTicket = 0;
    bool m_resumePosted = false;
    bool m_finished = false;
    bool m_bodyBroken = false;
    bool m_headerReceived = false;
    // The answer began (header or data): the phase stays Receive from then on.
    bool m_answerStarted = false;
    // A body is being uploaded in pieces.
    bool m_uploading = false;
    qint64 m_bytesRead = 0;
    std::optional<int> m_statusCode;
    std::optional<AiRequestError> m_failure;
    QString m_server;
};
