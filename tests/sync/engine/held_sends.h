#pragma once

#include "sync/transport/chunked_payload_sender.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

// The sender's pauses between groups of chunks, held until the test lets them go: a snapshot
// stays half-sent for as long as the test needs.
struct HeldSends {
    bool holding = true;
    bool reached = false;

    ChunkedPayloadSender::Pause pause()
    {
        return [this](std::chrono::milliseconds delay) -> QCoro::Task<void> {
            reached = true;
            while (holding) {
                auto waiting = QCoro::sleepFor(std::chrono::milliseconds(10));
                co_await std::move(waiting);
            }
            auto resting = QCoro::sleepFor(delay);
            co_await std::move(resting);
        };
    }
};
