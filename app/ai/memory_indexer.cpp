#include "ai/memory_indexer.h"

#include <QSet>

#include <algorithm>

const QStringList& MemoryIndexer::recallPhrases()
{
    static const QStringList phrases {
        QStringLiteral("记得"),
        QStringLiteral("记住"),
        QStringLiteral("记得吗"),
        QStringLiteral("说过"),
        QStringLiteral("提过"),
        QStringLiteral("聊过"),
        QStringLiteral("之前"),
        QStringLiteral("以前"),
        QStringLiteral("上次"),
        QStringLiteral("刚才"),
        QStringLiteral("回忆"),
        QStringLiteral("回想"),
        QStringLiteral("我的"),
        QStringLiteral("我喜欢"),
        QStringLiteral("我讨厌"),
        QStringLiteral("我习惯"),
        QStringLiteral("我要求"),
        QStringLiteral("你答应"),
        QStringLiteral("约定"),
        QStringLiteral("我说"),
        QStringLiteral("告诉你"),
        QStringLiteral("告诉过"),
        QStringLiteral("是不是跟"),
        QStringLiteral("之前那个"),
        QStringLiteral("你还记"),
        QStringLiteral("有没有记"),
        QStringLiteral("我记得"),
        QStringLiteral("don't you remember"),
        QStringLiteral("remember"),
        QStringLiteral("我之前"),
        QStringLiteral("早先"),
        QStringLiteral("先前"),
        QStringLiteral("一开始"),
        QStringLiteral("最初"),
    };
    return phrases;
}

const QStringList& MemoryIndexer::stopWords()
{
    static const QStringList words
        = QStringLiteral("的 了 吗 呢 吧 啊 呀 哦 嗯 是 我 你 他 她 它 这 那 个 些 在 有 和 与 或 不 没 把 "
                         "被 给 对 从 到 就 还 也 都 而 并 "
                         "很 太 再 又 请 问 一下 现在 什么 怎么 为什么 哪 谁 多少 是否 can you the a is it "
                         "my do did what where when")
              .split(QLatin1Char(' '));
    return words;
}

bool MemoryIndexer::looksLikeMemoryQuery(const QString& text)
{
    const QString lower = text.toLower();
    return std::any_of(recallPhrases().begin(), recallPhrases().end(),
        [&](const QString& phrase) { return lower.contains(phrase.toLower()); });
}

namespace {

bool isAsciiWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
}

bool isHan(QChar c)
{
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

// Every maximal run of two or more characters of the class, in order.
QStringList runsOf(const QString& text, bool (*belongs)(QChar))
{
    QStringList runs;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool in = i < text.size() && belongs(text.at(i));
        if (in && start < 0)
            start = i;
        if (!in && start >= 0) {
            if (i - start >= 2)
                runs.append(text.mid(start, i - start));
            start = -1;
        }
    }
    return runs;
}

} // namespace

QStringList MemoryIndexer::extractKeywords(const QString& text)
{
    QStringList candidates = runsOf(text, isAsciiWordChar);
    for (const QString& run : runsOf(text, isHan)) {
        if (run.size() <= 4) {
            candidates.append(run);
            continue;
        }
        for (qsizetype length = 4; length >= 2; --length) {
            for (qsizetype i = 0; i + length <= run.size(); ++i)
                candidates.append(run.mid(i, length));
        }
    }
    const QSet<QString> stops(stopWords().begin(), stopWords().end());
    QStringList taken;
    for (const QString& candidate : candidates) {
        const QString word = candidate.trimmed().toLower();
        if (word.size() < 2 || stops.contains(word) || taken.contains(word))
            continue;
        taken.append(word);
    }
    std::stable_sort(
        taken.begin(), taken.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return taken.mid(0, 6);
}
