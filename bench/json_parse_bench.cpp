// How long the app's JSON reader takes over text of each shape a stranger can send, at each cap
// the app holds outside text to: 64 KiB (an AI service's error body, one data-channel message),
// 1 MiB (a signalling frame, a joined channel message, the bucket's deletion log) and 16 MiB (the
// settings file inside a full-data package). Each row is the median of several reads; beside it
// the time per byte of text, which stays flat from cap to cap when the reading is linear. The
// importers' own reader (JsonTree, files of up to 128 MiB) reads the same texts.
//
// Shapes: a wide object of short keys; arrays nested to the cap around one long array; many
// objects nested to the cap side by side; one long string of escapes, Chinese and emoji; a long
// array of small objects, as messages are.
//
// Times are the reading thread's CPU time, so that other work on a shared machine does not count.
// The figures are the reader's own: freed memory stays in the process and each row reads its text
// once before it is timed. Otherwise the kernel's work of handing fresh pages over again for each
// read counts too, which on a shared virtual machine made a 16 MiB read take several times as long
// per byte as a 1 MiB one although the reader's work grew in step with the text.
//
// Arguments, when given, name the rows to run (e.g. parse_wide_1MiB); nothing runs every row.

#include "base/json.h"
#include "import/json_tree.h"
#include "support/thread_cpu_time.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

namespace {

constexpr int kMaxDepth = 64;

struct Cap {
    const char* name;
    qsizetype bytes;
};

const Cap kCaps[] = {
    { "64KiB", qsizetype(64) << 10 },
    { "1MiB", qsizetype(1) << 20 },
    { "16MiB", qsizetype(16) << 20 },
};

// Pieces of `piece(i)` joined by commas inside `open` and `close`, as many as fit in `bytes`.
QByteArray filled(qsizetype bytes, const QByteArray& open, const QByteArray& close,
    const std::function<QByteArray(int)>& piece)
{
    QByteArray text = open;
    text.reserve(bytes);
    for (int i = 0;; ++i) {
        const QByteArray next = piece(i);
        if (text.size() + 1 + next.size() + close.size() > bytes)
            break;
        if (i > 0)
            text += ',';
        text += next;
    }
    return text + close;
}

QByteArray wide(qsizetype bytes)
{
    // Keys of a few characters each, as in the frame of 130,000 keys that held a device for 50 s.
    return filled(bytes, "{", "}", [](int i) { return '"' + QByteArray::number(i, 36) + "\":0"; });
}

QByteArray deep(qsizetype bytes)
{
    const QByteArray open(kMaxDepth - 1, '[');
    const QByteArray close(kMaxDepth - 1, ']');
    return open + filled(bytes - open.size() - close.size(), "[", "]", [](int i) {
        return QByteArray::number(i);
    }) + close;
}

QByteArray nested(qsizetype bytes)
{
    const QByteArray chain
        = QByteArray(R"({"k":)").repeated(kMaxDepth - 1) + "1" + QByteArray(kMaxDepth - 1, '}');
    return filled(bytes, "[", "]", [&](int) { return chain; });
}

QByteArray longString(qsizetype bytes)
{
    const QByteArray unit = QByteArray(R"(ab\"c\\d\n\u00e9 你好，世界 😀 )");
    QByteArray text = "[\"";
    text.reserve(bytes);
    while (text.size() + unit.size() + 2 <= bytes)
        text += unit;
    return text + "\"]";
}

QByteArray smallObjects(qsizetype bytes)
{
    return filled(bytes, "[", "]", [](int i) {
        return R"({"id":"msg-)" + QByteArray::number(i) + R"(","role":"user","content":"第 )"
            + QByteArray::number(i) + R"( 条消息","createdAt":1714550400000,"deleted":false})";
    });
}

struct Shape {
    const char* name;
    QByteArray (*make)(qsizetype);
};

const Shape kShapes[] = {
    { "wide", &wide },
    { "deep", &deep },
    { "nested", &nested },
    { "string", &longString },
    { "objects", &smallObjects },
};

// The median of several reads, fewer for larger texts.
double medianMs(const QByteArray& text, const std::function<void(const QByteArray&)>& read)
{
    const int runs = text.size() <= (qsizetype(64) << 10) ? 21 : text.size() <= (qsizetype(1) << 20) ? 7 : 3;
    read(text);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        read(text);
        times.push_back(threadCpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const QByteArray& name, const QByteArray& text, double ms)
{
    std::printf("%s: %.2f ms\n", name.constData(), ms);
    std::printf("%s_per_byte: %.2f ns\n", name.constData(), ms * 1e6 / double(text.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
#endif
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    const auto runs = [&](const QByteArray& name) {
        return wanted.isEmpty() || wanted.contains(QString::fromLatin1(name));
    };

    for (const Shape& shape : kShapes) {
        for (const Cap& cap : kCaps) {
            const QByteArray suffix = QByteArray(shape.name) + '_' + cap.name;
            const QByteArray parseName = "parse_" + suffix;
            const QByteArray treeName = "tree_parse_" + suffix;
            if (!runs(parseName) && !runs(treeName))
                continue;
            const QByteArray text = shape.make(cap.bytes);
            if (runs(parseName)) {
                // Reading one value to the end, dropping it included: a frame's value goes too.
                report(parseName, text, medianMs(text, [](const QByteArray& t) { (void)jsonParse(t); }));
            }
            if (runs(treeName))
                report(treeName, text, medianMs(text, [](const QByteArray& t) { (void)JsonTree::parse(t); }));
        }
    }
    return 0;
}
