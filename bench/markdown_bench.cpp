// Lays out 1,000 typical model answers (Chinese and English, lists, code, a table and three
// formulas each) at 600 px with our Markdown view, and the same texts with
// QTextDocument::setMarkdown at the same width, and prints answers per second for both, their
// ratio and the memory the 1,000 laid-out answers hold.
//
// BENCH_ANSWERS sets the number of answers (1000).

#include "text/markdown/markdown_document.h"
#include "text/markdown/markdown_style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextDocument>

#include <cstdio>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <vector>

namespace {

const int kAnswers = qEnvironmentVariableIntValue("BENCH_ANSWERS") > 0
    ? qEnvironmentVariableIntValue("BENCH_ANSWERS")
    : 1000;
constexpr qreal kWidth = 600;

const QStringList& topics()
{
    static const QStringList list = QString::fromUtf8(
        "二次方程 线性回归 梯度下降 数据库索引 网络协议 缓存策略 排序算法 概率分布 傅里叶变换 矩阵分解")
                                        .split(QLatin1Char(' '));
    return list;
}

QString answer(int i)
{
    const QString topic = topics().at(i % topics().size());
    const int n = 3 + i % 7;
    QString a;
    a += QStringLiteral("## 关于%1的说明\n").arg(topic);
    a += QStringLiteral(
        "这是第 %1 个回答。**%2** 是一个常见的问题，The key idea is to *break it down* into smaller "
        "steps and check each one carefully, 例如使用 `solve_%1()` 函数〔1〕。当 $n = %3$ 时，"
        "复杂度约为 $O(n \\log n)$，这在实践中通常足够快。\n\n")
             .arg(i)
             .arg(topic)
             .arg(n);
    a += QStringLiteral("主要步骤如下：\n"
                        "1. 收集数据并清洗异常值，确保 input is well-formed\n"
                        "2. 建立模型，选择合适的参数 (learning rate = 0.0%1)\n"
                        "3. 评估结果，必要时回到第一步〔2〕\n"
                        "- 注意边界情况\n"
                        "  - 空输入与超大输入\n"
                        "- 记录每一步的 ==中间结果==\n\n")
             .arg(n);
    a += QStringLiteral("$$\n\\sum_{i=1}^{%1} x_i^2 = \\frac{%1(%1+1)(2\\cdot %1+1)}{6}\n$$\n\n").arg(n);
    a += QStringLiteral("```python\ndef solve_%1(data):\n    total = 0\n    for x in data:\n        total += "
                        "x * x  # 平方和\n"
                        "    return total\n```\n\n")
             .arg(i);
    a += QStringLiteral("| 方法 | 时间 | 说明 |\n|---|---|---|\n| 朴素法 | O(n^2) | simple but slow |\n"
                        "| 优化法 | O(n log n) | 推荐使用 |\n| 近似法 | O(n) | 精度略低 |\n\n");
    a += QStringLiteral("> 提示：如果数据量超过 %1 万条，建议分批处理。\n\n").arg(n * 10);
    a += QStringLiteral(
        "总结：%1 的核心在于理解问题结构。Hope this helps, and feel free to ask follow-up questions "
        "about any of the steps above!")
             .arg(topic);
    return a;
}

// Hands freed memory back, so that neither run reuses the heap the other one grew.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont font;
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC") });
    font.setPixelSize(14);
    QApplication::setFont(font);

    std::vector<QString> texts;
    texts.reserve(size_t(kAnswers));
    for (int i = 0; i < kAnswers; ++i)
        texts.push_back(answer(i));

    // Warm both up (fonts, glyph caches) so neither pays for first use in the timing.
    for (int i = 0; i < 20; ++i) {
        MarkdownDocument doc(texts[size_t(i)], MarkdownStyle::body());
        doc.layout(kWidth);
        QTextDocument qt;
        qt.setMarkdown(texts[size_t(i)]);
        qt.setTextWidth(kWidth);
        qt.documentLayout()->documentSize();
    }

    // Two rounds, each side starting from a trimmed heap; the better round of each counts, so
    // that a busy machine disturbs the comparison less.
    qint64 oursNs = std::numeric_limits<qint64>::max();
    qint64 theirNs = std::numeric_limits<qint64>::max();
    long memoryKb = 0;
    qreal totalHeight = 0;
    qreal theirHeight = 0;
    QElapsedTimer timer;
    for (int round = 0; round < 2; ++round) {
        releaseFreedMemory();
        const long before = residentKb();
        std::vector<std::unique_ptr<MarkdownDocument>> ours;
        ours.reserve(size_t(kAnswers));
        timer.start();
        totalHeight = 0;
        for (const QString& text : texts) {
            auto doc = std::make_unique<MarkdownDocument>(text, MarkdownStyle::body());
            totalHeight += doc->layout(kWidth);
            ours.push_back(std::move(doc));
        }
        oursNs = std::min(oursNs, timer.nsecsElapsed());
        memoryKb = std::max(memoryKb, residentKb() - before);
        ours.clear();
        releaseFreedMemory();

        // Kept like ours, as a chat list keeps the laid-out messages it shows.
        std::vector<std::unique_ptr<QTextDocument>> theirs;
        theirs.reserve(size_t(kAnswers));
        timer.restart();
        theirHeight = 0;
        for (const QString& text : texts) {
            auto doc = std::make_unique<QTextDocument>();
            doc->setMarkdown(text);
            doc->setTextWidth(kWidth);
            theirHeight += doc->documentLayout()->documentSize().height();
            theirs.push_back(std::move(doc));
        }
        theirNs = std::min(theirNs, timer.nsecsElapsed());
        theirs.clear();
    }

    const double oursRate = kAnswers / (double(oursNs) / 1e9);
    const double theirRate = kAnswers / (double(theirNs) / 1e9);
    std::printf("markdown answers per second: %.0f\n", oursRate);
    std::printf("qtextdocument answers per second: %.0f\n", theirRate);
    std::printf("markdown ratio: %.2f\n", oursRate / theirRate);
    std::printf("markdown memory: %.1f MB\n", double(std::max(0L, memoryKb)) / 1024.0);
    std::fprintf(stderr, "(average height: ours %.0f px, QTextDocument %.0f px)\n", totalHeight / kAnswers,
        theirHeight / kAnswers);
    return 0;
}
