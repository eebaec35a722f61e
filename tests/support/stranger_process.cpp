/*
 * Runs a node script as a separate websocket client and drives it through its standard input and
 * output. start() launches it and waits for the "open" line; post() then writes one JSON command a
 * line, and the script answers "sent <n>" when that burst is done. Both sides count bursts on
 * their own, so the numbers agree only while each posted command raises both counters by one.
 * hasSent() looks for the answer in output_, which gathers all that node has printed so far.
 */
#include "support/stranger_process.h"

#include "support/peer_server_process.h"
#include "support/qt_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// The stranger: reads one command a line ({"kind","dst","count","bytes"}), sends its frames and
// prints "sent <n>" once the n-th command's last frame was written out. A paced command sends
// its frames at "rate" bytes a second (as far as the server takes them) until it has sent
// "count" or a "stop" command comes; each is "bytes" long as the server relays it (its own id
// in "src" added).
const char* const kScript = R"JS(
const WebSocket = require(process.env.STRANGER_WS);
const ws = new WebSocket(process.env.STRANGER_URL, { rejectUnauthorized: false });
let opened = false;
ws.on('message', (data) => {
  if (opened) return;
  try { if (JSON.parse(data.toString()).type === 'OPEN') { opened = true; console.log('open'); } } catch (e) {}
});
ws.on('error', (e) => console.log('error ' + e.message));
ws.on('close', () => { console.log('closed'); process.exit(0); });
function wide(bytes) {
  const parts = []; let size = 2;
  for (let i = 0; size < bytes; i++) { const p = '"k' + i + '":' + (i % 10); parts.push(p); size += p.length + 1; }
  return '{' + parts.join(',') + '}';
}
function frameOf(type, dst, payload) {
  return '{"type":"' + type + '","dst":' + JSON.stringify(dst) + ',"payload":' + payload + '}';
}
let bursts = 0;
let pacer = null;
function paced(c, number) {
  const base = { type: 'CANDIDATE', dst: c.dst,
    payload: { type: 'data', connectionId: 'dc_flood', candidate: { candidate: '', sdpMid: '0', sdpMLineIndex: 0 } } };
  const relayedBase = JSON.stringify(Object.assign({}, base, { src: process.env.STRANGER_ID })).length;
  base.payload.candidate.candidate = 'x'.repeat(Math.max(0, c.bytes - relayedBase));
  const frame = JSON.stringify(base);
  const started = Date.now();
  let frames = 0;
  const end = () => { clearInterval(pacer); pacer = null; console.log('sent ' + number); };
  pacer = setInterval(() => {
    const due = Math.floor((Date.now() - started) / 1000 * c.rate / c.bytes);
    // What the server has not taken yet is not sent again: the rate is the most it gets.
    while (frames < due && frames < c.count && ws.bufferedAmount < 4 * c.bytes + 65536) {
      ws.send(frame);
      frames++;
    }
    if (frames >= c.count) end();
  }, 5);
  pacer.end = end;
}
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
  const c = JSON.parse(line);
  if (c.kind === 'stop') { if (pacer) pacer.end(); return; }
  if (c.kind === 'paced') { paced(c, ++bursts); return; }
  const frames = [];
  if (c.kind === 'wide') {
    const f = frameOf('CANDIDATE', c.dst, wide(c.bytes));
    for (let i = 0; i < c.count; i++) frames.push(f);
  } else if (c.kind === 'long') {
    const f = frameOf('OFFER', c.dst, '{"type":"data","connectionId":"dc_strng","serialization":"json",'
      + '"sdp":{"type":"offer","sdp":"' + 'x'.repeat(c.bytes) + '"}}');
    for (let i = 0; i < c.count; i++) frames.push(f);
  } else if (c.kind === 'plain') {
    const f = 'x'.repeat(c.bytes);
    for (let i = 0; i < c.count; i++) frames.push(f);
  } else if (c.kind === 'types') {
    const w = wide(c.bytes);
    const all = [
      ['OFFER', '{"type":"data","connectionId":"dc_typ01","serialization":"none","sdp":{"type":"offer","sdp":"v=0"},"w":' + w + '}'],
      ['OFFER', '{"type":"dial","w":' + w + '}'],
      ['OFFER', '{"type":"media","connectionId":"mc_typ01","w":' + w + '}'],
      ['OFFER', w],
      ['ANSWER', '{"connectionId":"dc_typ01","sdp":{"type":"answer","sdp":"v=0"},"w":' + w + '}'],
      ['CANDIDATE', '{"connectionId":"dc_typ01","candidate":{"candidate":"c","sdpMid":"0"},"w":' + w + '}'],
      ['LEAVE', w], ['EXPIRE', w], ['HEARTBEAT', w], ['OPEN', w],
      ['ERROR', '{"msg":"stranger","w":' + w + '}'], ['ID-TAKEN', w], ['INVALID-KEY', w],
    ];
    for (let i = 0; i < c.count; i++) for (const [type, payload] of all) frames.push(frameOf(type, c.dst, payload));
  }
  const number = ++bursts;
  let pending = frames.length;
  if (pending === 0) { console.log('sent ' + number); return; }
  for (const f of frames) ws.send(f, () => { if (--pending === 0) console.log('sent ' + number); });
});
)JS";

// These words must match the ones the script compares c.kind with; for an unknown word it builds
// no frames, yet still reports the burst as sent.
const char* kindName(StrangerProcess::Kind kind)
{
    switch (kind) {
    // The script adds whole key pairs until the size is reached, so the payload can end up a
    // little longer: 10 bytes asked for give {"k0":0,"k1":1}, which is 15.
    case StrangerProcess::Kind::Wide:
        return "wide";
    case StrangerProcess::Kind::LongString:
        return "long";
    case StrangerProcess::Kind::Plain:
        return "plain";
    // One round is 13 frames, so a count of 2 sends 26.
    case StrangerProcess::Kind::EveryType:
        return "types";
    case StrangerProcess::Kind::Paced:
        return "paced";
    }
    return "";
}

} // namespace

StrangerProcess::StrangerProcess() = default;

StrangerProcess::~StrangerProcess()
{
    // Node would otherwise outlive the test, so it is killed and given up to five seconds to end
    // before the QProcess is destroyed.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool StrangerProcess::start(int port, const QString& id, const QString& key)
{
    // The websocket package the server itself runs on, beside it.
    const QString nodeModules
        = QFileInfo(PeerServerProcess::scriptPath()).absolutePath() + QStringLiteral("/../../..");
    // Climbs three folders from the one that holds the server's script: a script in a/b/c/d gives
    // a/ws.
    const QString ws = QDir::cleanPath(nodeModules + QStringLiteral("/ws"));
    if (!QFileInfo::exists(ws)) {
        ADD_FAILURE() << "the websocket package is not installed at " << ws.toStdString();
        return false;
    }
    process_ = std::make_unique<QProcess>();
    // Node's error text lands in the same output, so the failure messages below can show it.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script reads these three from its environment. It needs the id besides the URL to work
    // out how long a paced frame becomes once the server has added "src".
    env.insert(QStringLiteral("STRANGER_WS"), ws);
    env.insert(QStringLiteral("STRANGER_ID"), id);
    // The port is filled in first, then key, id and token together. The token is eight hex digits
    // of a new UUID, so each start gets its own.
    env.insert(QStringLiteral("STRANGER_URL"),
        QStringLiteral("wss://127.0.0.1:%1/peerjs?key=%2&id=%3&token=%4&version=1")
            .arg(port)
            .arg(key, id, QUuid::createUuid().toString(QUuid::Id128).left(8)));
    process_->setProcessEnvironment(env);
    process_->start(QStringLiteral("node"), { QStringLiteral("-e"), QString::fromUtf8(kScript) });
    if (!process_->waitForStarted(10000)) {
        ADD_FAILURE() << "node could not be started";
        return false;
    }
    // The wait also ends when node exits, so a refused connection fails at once and not after 20
    // seconds. That is why the output is checked again below.
    const bool open = waitUntil(
        [&] {
            return output().contains(QStringLiteral("open\n")) || process_->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    if (!open || !output().contains(QStringLiteral("open\n"))) {
        ADD_FAILURE() << "the stranger did not register: " << output().toStdString();
        return false;
    }
    return true;
}

bool StrangerProcess::send(
    Kind kind, const QString& dst, int count, qint64 bytes, std::chrono::milliseconds limit)
{
    if (!process_)
        return false;
    const int burst = post(kind, dst, count, bytes);
    // Running out of time does not cancel the burst; the script goes on sending, and hasSent() can
    // still become true later.
    return waitUntil([&] { return hasSent(burst); }, limit);
}

bool StrangerProcess::hasSent(int burst)
{
    // The line feed is part of the match, so that "sent 1" is not found in "sent 12".
    return output().contains(QStringLiteral("sent %1\n").arg(burst));
}

// The rate matters to paced bursts alone. At 100000 bytes a second and 1000 bytes a frame, 5
// frames are due after 50 ms; at a rate of 0 none ever is, and the burst lasts until stop() unless
// its count is 0. Without a process the result is 0, a number the script never reports.
int StrangerProcess::post(Kind kind, const QString& dst, int count, qint64 bytes, qint64 bytesPerSecond)
{
    if (!process_)
        return 0;
    // The destination goes into the JSON as it is, so it must hold no quotes or backslashes.
    const QByteArray command = QStringLiteral(R"({"kind":"%1","dst":"%2","count":%3,"bytes":%4,"rate":%5})")
                                   .arg(QLatin1String(kindName(kind)), dst)
                                   .arg(count)
                                   .arg(bytes)
                                   .arg(bytesPerSecond)
                                   .toUtf8();
    process_->write(command + '\n');
    // Counts as the script does, from 1 and in the order of the commands.
    return ++sent_;
}

QString StrangerProcess::output()
{
    // readAll() hands over each piece of output once, so the pieces are kept for later searches.
    if (process_)
        output_ += QString::fromUtf8(process_->readAll());
    return output_;
}

void StrangerProcess::stop()
{
    // Not a burst: neither side counts it. The script ignores it when nothing is paced; otherwise
    // it prints the "sent" line of the burst it ends.
    if (process_)
        process_->write(R"({"kind":"stop"})"
                        "\n");
}
