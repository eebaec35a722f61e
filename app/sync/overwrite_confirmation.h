#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The receiver's answer to an overwrite this device sends, on one connection. The sender says
// what the receiver confirmed, never what it hopes: its data stands on the other device only
// once that device has put it in place; otherwise the receiver's own error is the outcome.
//
// The answer is taken once, and only while it is due: an error from the moment the overwrite
// starts going out (the receiver may give up on a part of it, a full disk say), success only
// once all of it went out, since no receiver can have put in place what it has not received.
// Anything else is refused. Once all of it went out, the wait has a deadline (the sender arms it
// and names it by the wait's number), after which the outcome is unknown; an answer that comes
// later still tells it, once.
class OverwriteConfirmation {
public:
    enum class State {
        // This side sends no overwrite on the connection.
        none,
        // The overwrite is being made or going out.
        sending,
        // All of it went out; the answer is due.
        awaited,
        // The deadline ran out before the answer came.
        expired,
        // Answered, refused, or the sending failed: nothing more is taken.
        ended,
    };

    // The refusal of an outcome this side never asked for: it sent no overwrite.
    static QString unaskedText() { return QStringLiteral("未约定的整库覆盖确认（bye）"); }

    State state() const { return state_; }
    // This side sends (or sent) an overwrite on the connection: "bye" is judged here.
    bool isSending() const { return state_ != State::none; }

    // The overwrite starts going out.
    void start();
    // All of it went out. The number of this wait, for its deadline; none when the wait had
    // already ended (an error came while sending): there is nothing left to wait for.
    std::optional<std::uint64_t> sent();
    // The sending failed, and the sender said so: no answer is taken any more.
    void end() { state_ = State::ended; }
    // The deadline of wait `serial` ran out: true when no answer had come.
    bool expire(std::uint64_t serial);
    // Takes the receiver's answer: none when the data is in place, else the receiver's error.
    // Throws std::runtime_error with the refusal when no answer is due: none was asked for, a
    // second one, or a success before all of the overwrite went out (which ends the wait).
    std::optional<QString> take(std::optional<QString> error);

private:
    State state_ = State::none;
    std::uint64_t serial_ = 0;
};
