// What learning a signalling frame's sender costs: the one pass that reads "src" off a frame's
// top level before the frame is charged to anyone's budget, so a stranger pays for it with
// nothing of theirs. Each shape fills a frame of 4 KiB, 64 KiB (the signalling frame cap) and
// 1 MiB; the figures are the median CPU time of the pass over one frame and its time per byte,
// which stays flat across sizes and shapes when the pass does the same small work per byte.
//
// Shapes: plain short keys; keys whose escapes spell something else; keys of a lone surrogate
// (`"\ud800k"`, which a parse refuses); keys that spell "src" with escapes, each with a string
// value (the sender named again and again); the sender last, after a payload of strings that
// hold quotes and backslashes, nested deep.
//
// Arguments, when given, name the rows to run (e.g. scan_surrogate_keys_64KiB); nothing runs
// every row.

#include "base/json_top_level_string.h"
#include "support/thread_cpu_time.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Size {
    const char* name;
    qsizetype bytes;
};

const Size kSizes[] = {
    { "4KiB", qsizetype(4) << 10 },
    { "64KiB", qsizetype(64) << 10 },
    { "1MiB", qsizetype(1) << 20 },
};

// `member(i)` joined by commas inside an object, as many as fit in `bytes`, then `last`.
QByteArray object(qsizetype bytes, const std::function<QByteArray(int)>& member, const QByteArray& last = {})
{
    QByteArray text = "{";
    text.reserve(bytes);
    for (int i = 0;; ++i) {
        const QByteArray next = member(i);
        if (text.size() + 1 + next.size() + 1 + last.size() + 1 > bytes)
            break;
        if (i > 0)
            text += ',';
        text += next;
    }
    if (!last.isEmpty())
        text += ',' + last;
    return text + '}';
}

QByteArray plainKeys(qsizetype bytes)
{
    return object(bytes, [](int i) { return '"' + QByteArray::number(i, 36) + "\":0"; });
}

QByteArray escapedKeys(qsizetype bytes)
{
    // "\u0073r" and a tail: the first two characters read as the wanted key's.
    return object(bytes, [](int i) { return R"("\u0073r)" + QByteArray::number(i, 36) + R"(\n":0)"; });
}

QByteArray surrogateKeys(qsizetype bytes)
{
    // The shape of the frames that held the window: 4,772 such keys in 64 KiB.
    return object(bytes, [](int) { return QByteArray(R"("\ud800k":0)"); });
}

QByteArray escapedSenders(qsizetype bytes)
{
    return object(bytes, [](int i) { return R"("\u0073\u0072\u0063":"MW-)" + QByteArray::number(i) + '"'; });
}

QByteArray senderAfterStrings(qsizetype bytes)
{
    const QByteArray strings = R"({"a":["\"src\":\"x\"}{[", "\\\\\"", {"b":"\u0022\\"}]})";
    return object(
        bytes, [&](int i) { return R"("p)" + QByteArray::number(i, 36) + "\":" + strings; },
        R"("src":"MW-a")");
}

struct Shape {
    const char* name;
    QByteArray (*make)(qsizetype);
};

const Shape kShapes[] = {
    { "plain_keys", &plainKeys },
    { "escaped_keys", &escapedKeys },
    { "surrogate_keys", &surrogateKeys },
    { "escaped_senders", &escapedSenders },
    { "sender_after_strings", &senderAfterStrings },
};

// The median over enough passes that each row takes some tens of milliseconds.
double medianMs(const QByteArray& text)
{
    const int repeats = int(std::max<qsizetype>(1, (qsizetype(4) << 20) / text.size()));
    std::vector<double> times;
    qsizetype found = 0;
    for (int run = 0; run < 9; ++run) {
        const double start = threadCpuMs();
        for (int i = 0; i < repeats; ++i)
            found += jsonTopLevelString(text, "src").has_value() ? 1 : 0;
        times.push_back((threadCpuMs() - start) / repeats);
    }
    std::sort(times.begin(), times.end());
    // Keeps the passes from being optimised away.
    if (found < 0)
        std::printf("%lld\n", static_cast<long long>(found));
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    for (const Shape& shape : kShapes) {
        for (const Size& size : kSizes) {
            const QByteArray name = "scan_" + QByteArray(shape.name) + '_' + size.name;
            if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(name)))
                continue;
            const QByteArray text = shape.make(size.bytes);
            const double ms = medianMs(text);
            std::printf("%s: %.3f ms\n", name.constData(), ms);
            std::printf("%s_per_byte: %.2f ns\n", name.constData(), ms * 1e6 / double(text.size()));
            std::fflush(stdout);
        }
    }
    return 0;
}
