/*
 * Runs a message relay in a child copy of the test program and lets the parent follow it through
 * its standard output. The parent passes the route in environment variables and starts the child
 * with a filter for one test, which calls runRelayChildIfAsked. The child registers on both
 * servers, forwards notes directly between its Peers, and joins one incoming and one dialled
 * connection as two Legs. Messages for a Leg that is not open yet wait in it, in order.
 */
#include "support/relay_process.h"

#include "peer_rtc/data_connection.h"
#include "peer_rtc/local_signaling.h"
#include "peer_rtc/peer.h"
#include "peer_rtc/rtc_connection_factory.h"
#include "peer_rtc/rtc_pair_fixture.h"
#include "platform/extra_ca_certificates.h"
#include "support/qt_helpers.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <QSet>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

const char kRelayVariable[] = "MORROWICK_RELAY_CHILD";

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Standard output is a pipe here and would be block-buffered; without the flush the parent
    // would wait for lines that are still in the child.
    std::fflush(stdout);
}

// One side of the relay: its connection and what waits to be sent on it once it opens.
struct Leg {
    std::shared_ptr<peer_rtc::DataConnection> connection;
    QList<Json> waiting;

    // Sends at once on an open connection; otherwise, also while there is no connection at all,
    // the message is queued until flush.
    void pass(const Json& message)
    {
        if (connection && connection->isOpen()) {
            auto sending = connection->send(message);
            Q_UNUSED(sending);
        } else {
            waiting << message;
        }
    }
    void flush()
    {
        // The list is emptied before the loop because pass may append to `waiting` again;
        // iterating over the member itself would then break.
        const QList<Json> held = std::exchange(waiting, {});
        for (const Json& message : held)
            pass(message);
    }
};

// Wires one direction, so a full relay needs two calls with the Legs swapped. `from.connection`
// must be set already, while `to` may still lack one. Both Legs are captured by reference and must
// outlive the deliveries. "relayed" is printed before passing on, so it also appears for a message
// that is merely queued in `to`.
void link(Leg& from, Leg& to, QObject* context)
{
    peer_rtc::DataConnection* raw = from.connection.get();
    QObject::connect(raw, &peer_rtc::DataConnection::data, context, [&to](const Json& value) {
        say(QStringLiteral("relayed ")
            + (value.is_object() ? fromStd(value.value("type", std::string("?"))) : QStringLiteral("?")));
        to.pass(value);
    });
    QObject::connect(raw, &peer_rtc::DataConnection::open, context, [&from] { from.flush(); });
}

// The relay with `mirrorIds`: side 0 is the listening server, side 1 the dialled one.
void runMirror(const std::shared_ptr<peer_rtc::RtcConnectionFactory>& factory)
{
    // An id enters `peers` as soon as its registration is begun and `open` once the server
    // confirms it; in between, actions for it collect in `waiting`.
    struct Side {
        int port = 0;
        std::map<QString, std::unique_ptr<peer_rtc::Peer>> peers;
        QSet<QString> open;
        // What waits for a registration of the relay's to be confirmed.
        std::map<QString, QList<std::function<void(peer_rtc::Peer&)>>> waiting;
    };
    Side sides[2];
    sides[0].port = qEnvironmentVariableIntValue("MORROWICK_RELAY_LISTEN_PORT");
    sides[1].port = qEnvironmentVariableIntValue("MORROWICK_RELAY_DIAL_PORT");
    QObject context;
    Leg near;
    Leg far;
    // Counts confirmed registrations on both sides together. "@@ready" is printed at the second
    // one; later mirror ids raise the count further without repeating it.
    int ready = 0;
    // Does `act` with the relay's Peer registered as `id` on `side`, once it is confirmed.
    std::function<void(int, const QString&, std::function<void(peer_rtc::Peer&)>)> with;
    // `make` and `with` call each other, so `with` is declared ahead and gets its body below,
    // before the first Peer is made.
    const auto make = [&](int side, const QString& id) {
        auto made = std::make_unique<peer_rtc::Peer>(id, localOptions(sides[side].port), factory);
        peer_rtc::Peer* peer = made.get();
        sides[side].peers[id] = std::move(made);
        QObject::connect(peer, &peer_rtc::Peer::open, &context, [&, side, id, peer] {
            // Marked open before the held actions run, so an action that calls `with` for this id
            // is carried out directly. The exchange takes the list out first, so no action runs
            // twice.
            sides[side].open.insert(id);
            for (const auto& act : std::exchange(sides[side].waiting[id], {}))
                act(*peer);
            if (++ready == 2)
                say(QStringLiteral("@@ready"));
        });
        QObject::connect(peer, &peer_rtc::Peer::error, &context,
            [](const QString& e) { say(QStringLiteral("error ") + e); });
        QObject::connect(
            peer, &peer_rtc::Peer::note, &context, [&, side, id](const QString& src, const Json& payload) {
                say(QStringLiteral("relayed note ") + fromStd(payload.value("type", std::string("?"))));
                // If "a" sends a note to the relay's id "b" on side 0, the relay acts as "a" on
                // side 1 and sends it to "b" there, registering "a" first if needed.
                with(1 - side, src, [id, payload](peer_rtc::Peer& mirror) { mirror.sendNote(id, payload); });
            });
        QObject::connect(peer, &peer_rtc::Peer::connection, &context,
            [&, side, id](std::shared_ptr<peer_rtc::DataConnection> incoming) {
                // One connection is relayed per process; further ones are closed.
                if (near.connection) {
                    incoming->dispose();
                    return;
                }
                near.connection = std::move(incoming);
                // What the near side says before the far one is dialled waits for it.
                link(near, far, &context);
                // A dial from "a" to "b" becomes a dial by the relay's "a" to "b" on the other
                // server. It may have to wait for that registration, and until then `far` has no
                // connection and holds the messages.
                with(1 - side, near.connection->peer(), [&, id](peer_rtc::Peer& mirror) {
                    far.connection = mirror.connect(id);
                    link(far, near, &context);
                });
            });
    };
    with = [&](int side, const QString& id, std::function<void(peer_rtc::Peer&)> act) {
        if (sides[side].open.contains(id)) {
            act(*sides[side].peers.at(id));
            return;
        }
        // Queued before the Peer is made, so its confirmation finds the action. Further requests
        // for an id still being registered just join the queue.
        sides[side].waiting[id].push_back(std::move(act));
        if (!sides[side].peers.count(id))
            make(side, id);
    };
    // Side 0 awaits the dial under the first id; side 1 starts with the relay's own id.
    make(0, qEnvironmentVariable("MORROWICK_RELAY_LISTEN_ID"));
    make(1, qEnvironmentVariable("MORROWICK_RELAY_OWN_ID"));
    // The parent ends this process; one left alone stops by itself.
    waitUntil([] { return false; }, std::chrono::seconds(90));
}

} // namespace

RelayProcess::RelayProcess(const Route& route)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRelayVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("MORROWICK_RELAY_LISTEN_PORT"), QString::number(route.listenPort));
    env.insert(QStringLiteral("MORROWICK_RELAY_LISTEN_ID"), route.listenId);
    env.insert(QStringLiteral("MORROWICK_RELAY_DIAL_PORT"), QString::number(route.dialPort));
    env.insert(QStringLiteral("MORROWICK_RELAY_OWN_ID"), route.ownId);
    env.insert(QStringLiteral("MORROWICK_RELAY_DIAL_ID"), route.dialId);
    // Set only when wanted, since the child takes any non-empty value as yes.
    if (route.mirrorIds)
        env.insert(QStringLiteral("MORROWICK_RELAY_MIRROR"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    // The child's error output goes straight to the parent's, leaving standard output for the
    // lines that output() collects.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=RelayChild.Run") });
}

RelayProcess::~RelayProcess()
{
    // The child would otherwise keep running until its own 90 seconds are up; the wait gives the
    // kill up to 5 seconds to take effect.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString RelayProcess::output()
{
    // Reading drains the process's buffer, so the text is accumulated for later calls.
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return output_;
}

QStringList RelayProcess::lines()
{
    return output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool RelayProcess::waitFor(const QString& line, int seconds)
{
    // Compares whole lines, and counts one printed before this call.
    return waitUntil([&] { return lines().contains(line); }, std::chrono::seconds(seconds));
}

bool RelayProcess::runRelayChildIfAsked()
{
    if (qEnvironmentVariable(kRelayVariable).isEmpty())
        return false;
    ExtraCaCertificates::install();
    const auto factory = std::make_shared<peer_rtc::RtcConnectionFactory>(testRtcSettings());
    if (!qEnvironmentVariable("MORROWICK_RELAY_MIRROR").isEmpty()) {
        runMirror(factory);
        return true;
    }
    peer_rtc::Peer listening(qEnvironmentVariable("MORROWICK_RELAY_LISTEN_ID"),
        localOptions(qEnvironmentVariableIntValue("MORROWICK_RELAY_LISTEN_PORT")), factory);
    // The far side is registered from the start: the notes by which each device challenges the
    // other pass through it, both ways, unchanged, before any offer.
    auto dialling = std::make_unique<peer_rtc::Peer>(qEnvironmentVariable("MORROWICK_RELAY_OWN_ID"),
        localOptions(qEnvironmentVariableIntValue("MORROWICK_RELAY_DIAL_PORT")), factory);
    QObject context;
    Leg near;
    Leg far;
    int open = 0;
    // Dialling needs both an incoming connection and the confirmed registration of `ownId`. They
    // can come in either order, so each handler checks for the other and the later one dials.
    bool farOpen = false;
    const auto dialFar = [&] {
        far.connection = dialling->connect(qEnvironmentVariable("MORROWICK_RELAY_DIAL_ID"));
        link(far, near, &context);
    };
    const auto opened = [&open] {
        if (++open == 2)
            say(QStringLiteral("@@ready"));
    };
    QObject::connect(&listening, &peer_rtc::Peer::open, &context, opened);
    QObject::connect(dialling.get(), &peer_rtc::Peer::open, &context, [&] {
        farOpen = true;
        opened();
        if (near.connection && !far.connection)
            dialFar();
    });
    QObject::connect(&listening, &peer_rtc::Peer::error, &context,
        [](const QString& e) { say(QStringLiteral("error ") + e); });
    QObject::connect(&listening, &peer_rtc::Peer::note, &context, [&](const QString&, const Json& payload) {
        say(QStringLiteral("relayed note ") + fromStd(payload.value("type", std::string("?"))));
        // The sender's id is dropped: the far device sees the note as coming from `ownId`.
        dialling->sendNote(qEnvironmentVariable("MORROWICK_RELAY_DIAL_ID"), payload);
    });
    QObject::connect(
        dialling.get(), &peer_rtc::Peer::note, &context, [&](const QString&, const Json& payload) {
            say(QStringLiteral("relayed note ") + fromStd(payload.value("type", std::string("?"))));
            // Answers are addressed to `ownId` on the listening server, so the near device must be
            // registered under that same id to receive them.
            listening.sendNote(qEnvironmentVariable("MORROWICK_RELAY_OWN_ID"), payload);
        });
    QObject::connect(&listening, &peer_rtc::Peer::connection, &context,
        [&](std::shared_ptr<peer_rtc::DataConnection> incoming) {
            if (near.connection) {
                incoming->dispose();
                return;
            }
            near.connection = std::move(incoming);
            // What the near side says before the far one is dialled waits for it.
            link(near, far, &context);
            if (farOpen)
                dialFar();
        });
    // The parent ends this process; one left alone stops by itself.
    waitUntil([] { return false; }, std::chrono::seconds(90));
    return true;
}
