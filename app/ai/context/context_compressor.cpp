/*
 * Plans a compression, pays for a summary only when the plan holds no refusal, and turns the
 * outcome into a view. plan() works on the given list alone and records its decisions as indexes
 * into it, so compress() and viewFrom() must read the very list that was planned. compress() then
 * has summarize() condense the excerpted and folded messages, rebuilds the list as the model would
 * see it and measures it, because the plan could only guess the size of the summary. summarize()
 * splits long transcripts into chunks, calls the model for one after another and merges the
 * answers in layers until one is left. The provider is the only state an instance holds.
 */
#include "ai/context/context_compressor.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_message.h"
#include "ai/ai_provider.h"
#include "ai/ai_request_options.h"
#include "ai/answer_text.h"
#include "ai/context/token_estimator.h"
#include "base/clock.h"
#include "core/text_cut.h"
#include "data/models/compaction_view.h"
#include "data/models/compression_markers.h"

#include <QStringMatcher>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using Treatment = CompressionPlan::Treatment;

// Halves move away from zero, so 2.5 becomes 3 and a share of half a message counts as one.
qint64 roundHalfAway(double value)
{
    return std::llround(value);
}

// Rounding, not truncating, keeps the shown percentage right: 0.29 * 100 is slightly below 29 in
// binary floating point and would otherwise print as 28.
QString percentText(double ratio)
{
    return QString::number(roundHalfAway(ratio * 100.0));
}

// Any role but user is labelled AI; plan() has already set system messages aside. The label and
// the newline count toward the chunk size in chunksOf().
QString transcriptLine(const ChatMessage& message)
{
    const QString speaker
        = message.role() == MessageRole::user ? QStringLiteral("用户") : QStringLiteral("AI");
    return speaker + QStringLiteral(": ") + message.content() + QLatin1Char('\n');
}

} // namespace

// A null provider is accepted here: planning and cost estimates work without one, and only
// callModel() throws.
ContextCompressor::ContextCompressor(std::shared_ptr<AiProvider> provider)
    : m_provider(std::move(provider))
{
}

CompressionLevel ContextCompressor::levelOf(const ConversationSettings& settings)
{
    return CompressionLevelX::fromIndex(settings.compressionLevel());
}

namespace {

// The marker is added after the cut, so it comes on top of the level's excerpt length.
QString excerptOfAnswer(const QString& answer, CompressionLevel level)
{
    const int limit = CompressionLevelX::excerptLength(level);
    if (answer.size() <= limit)
        return answer;
    return leftWhole(answer, limit) + QStringLiteral("……");
}

} // namespace

// Stripping comes first so that the length limit is spent on the answer alone. plan() does the two
// steps itself because it also needs the length of the uncut answer.
QString ContextCompressor::excerptOf(const QString& content, CompressionLevel level)
{
    return excerptOfAnswer(stripThinkingAndCitations(content), level);
}

namespace {

// Which characters (by a 256-way hash) a text holds. A text cannot contain another one that holds
// a character it lacks, so most memory summaries are ruled out without a search.
struct CharSet {
    // One bit per hash slot, 256 in all: the slot's top two bits pick the word, the lower six the
    // bit in it.
    quint64 bits[4] = { 0, 0, 0, 0 };

    static CharSet of(QStringView text)
    {
        CharSet set;
        for (QChar ch : text) {
            // The product of the largest QChar value still fits 32 bits, so nothing wraps. For 'A'
            // (65) it is 2632695; shifted by 8 that is 10283, and the low byte gives slot 43,
            // which is bit 43 of word 0.
            const unsigned slot = (unsigned(ch.unicode()) * 40503u >> 8) & 0xffu;
            set.bits[slot >> 6] |= quint64(1) << (slot & 63u);
        }
        return set;
    }
    // False is certain: some character of the other text does not occur here. True proves nothing,
    // since different characters can share a slot, so a real search must follow.
    bool covers(const CharSet& other) const
    {
        for (int i = 0; i < 4; ++i) {
            if (other.bits[i] & ~bits[i])
                return false;
        }
        return true;
    }
};

// A memory as the source check reads it, prepared once per compression.
struct MemoryProbe {
    QString summary; // trimmed, not empty
    // Milliseconds since the epoch, so comparing with a message's time does not depend on time
    // zones.
    qint64 createdAtMs = 0;
    // Finds the summary inside a message; its skip table is built once, not per message.
    std::shared_ptr<QStringMatcher> matcher;
    CharSet chars;
};

// A memory whose summary is blank gets no probe, so it protects no message, not even one written
// in the same minute.
QList<MemoryProbe> probesOf(const QList<ImportantMemory>& memories)
{
    QList<MemoryProbe> probes;
    probes.reserve(memories.size());
    for (const ImportantMemory& memory : memories) {
        QString summary = memory.summary().trimmed();
        if (!summary.isEmpty()) {
            auto matcher = std::make_shared<QStringMatcher>(summary, Qt::CaseSensitive);
            // Must be taken before the summary is moved into the probe on the next statement; the
            // matcher holds its own copy of the pattern.
            const CharSet chars = CharSet::of(summary);
            probes.append(
                { std::move(summary), memory.createdAt().toMSecsSinceEpoch(), std::move(matcher), chars });
        }
    }
    return probes;
}

// A message counts as the source of a memory when one of three tests holds for any probe: it was
// written close to the memory's creation, the summary contains its opening, or it contains the
// whole summary. A blank message is never a source, even when the time fits.
bool isSource(const ChatMessage& message, const QList<MemoryProbe>& probes)
{
    if (probes.isEmpty())
        return false;
    const QString text = message.content().trimmed();
    if (text.isEmpty())
        return false;
    // A view into `text`, which therefore has to outlive it.
    const QStringView head = QStringView(text).left(24);
    const qint64 at = message.createdAt().toMSecsSinceEpoch();
    // Filled only when some probe gets past the time, opening and length tests, then reused for
    // the remaining probes.
    std::optional<CharSet> textChars;
    for (const MemoryProbe& probe : probes) {
        // Whole minutes, truncated toward zero: 3 min 59 s still counts, 4 min does not.
        const qint64 minutes = (at - probe.createdAtMs) / 60000;
        if (minutes >= -3 && minutes <= 3)
            return true;
        // With fewer than 8 characters the test is skipped, because a short reply such as "ok"
        // would turn up in unrelated summaries. A 30-character message is compared by its first
        // 24.
        if (head.size() >= 8 && probe.summary.contains(head))
            return true;
        // A summary longer than the message cannot occur in it, and a very short one would match
        // by chance.
        if (probe.summary.size() >= 8 && probe.summary.size() <= text.size()) {
            if (!textChars)
                textChars = CharSet::of(text);
            // The bit test runs first because it costs four word operations, while the search
            // walks the text.
            if (textChars->covers(probe.chars) && probe.matcher->indexIn(QStringView(text)) >= 0)
                return true;
        }
    }
    return false;
}

} // namespace

// Builds the probes anew on each call; plan() prepares them once for its whole loop instead.
bool ContextCompressor::isMemoryProtected(const ChatMessage& message, const QList<ImportantMemory>& memories)
{
    return isSource(message, probesOf(memories));
}

// Goes through the decisions in order and returns at the first reason to refuse. The token count
// comes first because compress() reports tokensBefore with a refusal too; the other fields may be
// only partly filled then.
CompressionPlan ContextCompressor::plan(const QList<ChatMessage>& messages,
    const QList<ImportantMemory>& memories, const ConversationSettings& settings)
{
    CompressionPlan plan;
    plan.level = levelOf(settings);
    // Each content is estimated once; the projection reuses the figures.
    QList<qint64> contentTokens;
    contentTokens.reserve(messages.size());
    for (const ChatMessage& message : messages) {
        contentTokens.append(TokenEstimator::estimate(message.content()));
        plan.tokensBefore += contentTokens.last() + TokenEstimator::perMessageOverhead;
    }

    // Holds positions in `messages`, not messages. System messages are left out, so they count
    // neither toward the minimum nor toward the kept shares.
    QList<int> others;
    others.reserve(messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).role() == MessageRole::system)
            plan.systemIndexes.append(i);
        else
            others.append(i);
    }
    const int n = int(others.size());
    if (n < minimumMessages) {
        // The text spells out the minimum as 6, so it has to change together with minimumMessages.
        plan.refusal = QStringLiteral("消息只有 %1 条，还不足以压缩（至少 6 条）").arg(n);
        return plan;
    }

    const double newestRatio = settings.keepRecentRatio();
    const double oldestRatio = settings.keepOldestRatio();
    // At least two newest messages stay, however small the ratio. With 20 messages and ratios of
    // 0.3 and 0.1, 6 newest and 2 oldest are kept and 12 form the middle.
    const int keepNewest = int(std::max<qint64>(2, roundHalfAway(n * newestRatio)));
    const int keepOldest = int(std::max<qint64>(0, roundHalfAway(n * oldestRatio)));
    // The middle must hold at least two messages: of 10, keeping 8 + 1 is refused, while 7 + 1
    // goes on. This also guarantees that the oldest and newest parts cut below never overlap.
    if (qint64(keepNewest) + keepOldest >= n - 1) {
        plan.refusal = QStringLiteral("按当前设置（最新 ") + percentText(newestRatio)
            + QStringLiteral("% + 最老 ") + percentText(oldestRatio)
            + QStringLiteral("%）已覆盖全部消息，没有中段可压。调低保留比例或提高压缩程度再试。");
        return plan;
    }
    plan.keepNewest = keepNewest;
    plan.keepOldest = keepOldest;
    plan.oldestIndexes = others.mid(0, keepOldest);
    plan.newestIndexes = others.mid(n - keepNewest);
    const QList<int> middle = others.mid(keepOldest, n - keepNewest - keepOldest);

    // Marked (memory sources) and earlier summaries stay; the rest are candidates.
    QList<int> candidates; // positions in `middle`
    const QString marker = QString::fromLatin1(CompressionMarkers::openTag);
    const QList<MemoryProbe> probes = probesOf(memories);
    for (int i = 0; i < middle.size(); ++i) {
        const ChatMessage& message = messages.at(middle.at(i));
        // Tested before the marker, so a message that is both a memory source and an earlier
        // summary is counted as protected. Earlier summaries alone stay without being counted.
        if (isSource(message, probes)) {
            ++plan.protectedCount;
            continue;
        }
        if (message.content().contains(marker))
            continue;
        candidates.append(i);
    }
    if (candidates.isEmpty()) {
        plan.refusal = QStringLiteral("中段没有可压缩的消息（全部是记忆点或已有摘要）");
        return plan;
    }

    plan.middle.reserve(middle.size());
    // Starting all entries as verbatim is what keeps the protected ones and the earlier summaries:
    // only candidates are changed below. The entries follow the order of `middle`, so a
    // candidate's position is valid in both lists.
    for (int index : middle)
        plan.middle.append({ index, Treatment::verbatim, {} });

    const CompressionLevel level = plan.level;
    const int c = int(candidates.size());
    // Shares apply to the candidates, not to the whole middle. With shares of 0.3 and 0.4, ten
    // candidates would give 3 verbatim, 4 for excerpts and 3 folded. Each count is rounded on its
    // own; when they add up to more than there are candidates, the verbatim share is served first.
    const qint64 verbatimCount = roundHalfAway(c * CompressionLevelX::keepWholeShare(level));
    const qint64 excerptCount = roundHalfAway(c * CompressionLevelX::excerptShare(level));
    // An excerpt must save a worthwhile part of the answer: with an excerpt length of 200, an
    // answer of 230 characters stays whole and one of 250 is cut.
    const double excerptWhenLonger = 1.2 * CompressionLevelX::excerptLength(level);
    for (int order = 0; order < c; ++order) {
        // Candidates are stored oldest first, so counting from the end hands the verbatim places
        // to the newest and leaves the oldest for folding.
        const int position = candidates.at(c - 1 - order); // newest first
        CompressionPlan::MiddleEntry& entry = plan.middle[position];
        if (order < verbatimCount) {
            entry.treatment = Treatment::verbatim;
        } else if (order < verbatimCount + excerptCount) {
            // The model is shown the answer of an earlier reply, never its reasoning or the
            // encoded citations, so the excerpt (and whether one is worth it) comes from that.
            const QString answer = stripThinkingAndCitations(messages.at(entry.index).content());
            // An answer that is short enough leaves the entry verbatim with its full content, and
            // it is not counted as an excerpt.
            if (answer.size() > excerptWhenLonger) {
                entry.treatment = Treatment::excerpt;
                entry.excerpt = excerptOfAnswer(answer, level);
                ++plan.excerptedCount;
            }
        } else {
            entry.treatment = Treatment::fold;
            ++plan.foldedCount;
        }
    }
    // Reached when the verbatim share takes all candidates, or the rest were due for excerpts but
    // too short for one.
    if (plan.excerptedCount == 0 && plan.foldedCount == 0) {
        plan.refusal = QStringLiteral("当前压缩程度下所有中段消息都能原样保留，无需压缩");
        return plan;
    }

    // Whether the result can be smaller at all, before paying for a summary.
    const auto estimateIndexes = [&contentTokens](const QList<int>& indexes) {
        qint64 total = 0;
        for (int index : indexes)
            total += contentTokens.at(index) + TokenEstimator::perMessageOverhead;
        return total;
    };
    qint64 projected = estimateIndexes(plan.systemIndexes) + estimateIndexes(plan.oldestIndexes)
        + estimateIndexes(plan.newestIndexes);
    qint64 removed = 0;
    for (const CompressionPlan::MiddleEntry& entry : plan.middle) {
        const qint64 t = contentTokens.at(entry.index);
        switch (entry.treatment) {
        case Treatment::fold:
            // A folded message frees its overhead as well as its content. An excerpted one remains
            // a message, so below only the difference in content counts as removed.
            removed += t + TokenEstimator::perMessageOverhead;
            break;
        case Treatment::verbatim:
            projected += t + TokenEstimator::perMessageOverhead;
            break;
        case Treatment::excerpt: {
            const qint64 e = TokenEstimator::estimate(entry.excerpt);
            removed += t - e;
            projected += e + TokenEstimator::perMessageOverhead;
            break;
        }
        }
    }
    const int summaryLimit = CompressionLevelX::summaryLimit(level);
    // The summary is guessed at a quarter of the removed tokens plus 300, capped by the level's
    // limit: 4000 removed tokens give 1300 unless the cap is lower.
    projected += std::min<qint64>(summaryLimit, roundHalfAway(double(removed) / 4.0) + 300);
    plan.projectedTokens = projected;
    // An equal size is refused too, since the model call would then buy nothing.
    if (projected >= plan.tokensBefore) {
        plan.refusal = QStringLiteral("按当前档位（") + CompressionLevelX::label(level)
            + QStringLiteral("）压缩后约 ") + QString::number(projected)
            + QStringLiteral(" tokens，不小于压缩前的 ") + QString::number(plan.tokensBefore)
            + QStringLiteral(
                " tokens，省不下空间，已跳过（没有调用模型，不扣费）。提高压缩程度或降低保留比例再试。");
        return plan;
    }

    QList<int> summarized;
    for (const CompressionPlan::MiddleEntry& entry : plan.middle) {
        // Excerpted messages go to the summary along with the folded ones, so what an excerpt cuts
        // off is still covered there.
        if (entry.treatment != Treatment::verbatim)
            summarized.append(entry.index);
    }
    // The prompts rely on time order. The stable sort leaves messages with equal times in list
    // order.
    std::stable_sort(summarized.begin(), summarized.end(),
        [&messages](int a, int b) { return messages.at(a).createdAt() < messages.at(b).createdAt(); });
    plan.toSummarize.reserve(summarized.size());
    for (int index : summarized)
        plan.toSummarize.append(messages.at(index));
    return plan;
}

// The parameters are taken by value because the coroutine suspends during the model calls, and
// references could dangle by the time it resumes.
QCoro::Task<CompressionOutcome> ContextCompressor::compress(QString conversationId, QString deviceId,
    QList<ImportantMemory> memories, QList<ChatMessage> messages, ConversationSettings settings)
{
    // The qualified call is needed because the local variable hides the method of the same name.
    const CompressionPlan plan = ContextCompressor::plan(messages, memories, settings);
    if (plan.refusal)
        co_return CompressionOutcome::skip(plan.tokensBefore, *plan.refusal);

    const int summaryLimit = CompressionLevelX::summaryLimit(plan.level);
    auto summarizing = summarize(summaryLimit, plan.toSummarize);
    const QString summary = co_await std::move(summarizing);

    // The list as the model would see it.
    QList<ChatMessage> seen;
    // This list serves only for measuring; the outcome carries the view, not these messages.
    seen.reserve(messages.size());
    for (int index : plan.systemIndexes)
        seen.append(messages.at(index));
    for (int index : plan.oldestIndexes)
        seen.append(messages.at(index));
    // callModel() trims its answer, so a blank one arrives here as an empty string and adds no
    // message.
    if (!summary.isEmpty()) {
        QDateTime at;
        // The time places the summary between its neighbours: 1 ms after the last kept oldest
        // message or, when none is kept, 1 ms before the first message of the middle.
        if (!plan.oldestIndexes.isEmpty())
            at = messages.at(plan.oldestIndexes.last()).createdAt().addMSecs(1);
        else if (!plan.middle.isEmpty())
            at = messages.at(plan.middle.first().index).createdAt().addMSecs(-1);
        else
            at = Clock::instance().nowUtc();
        ChatMessage::CreateOptions options;
        options.createdAt = at;
        seen.append(ChatMessage::create(
            CompressionMarkers::wrap(summary), conversationId, deviceId, MessageRole::user, options));
    }
    // Folded entries add nothing here, as the summary stands in for them.
    for (const CompressionPlan::MiddleEntry& entry : plan.middle) {
        const ChatMessage& message = messages.at(entry.index);
        if (entry.treatment == Treatment::verbatim)
            seen.append(message);
        else if (entry.treatment == Treatment::excerpt)
            seen.append(message.copyWith({ .content = entry.excerpt }));
    }
    for (int index : plan.newestIndexes)
        seen.append(messages.at(index));

    // The second check, now with the real summary. The model has been called by this point, but a
    // view that saves nothing is still not returned.
    const qint64 after = TokenEstimator::estimateMessages(seen);
    if (after >= plan.tokensBefore) {
        co_return CompressionOutcome::skip(plan.tokensBefore,
            QStringLiteral("按当前档位压缩后 ") + QString::number(after) + QStringLiteral(" tokens ≥ 压缩前 ")
                + QString::number(plan.tokensBefore)
                + QStringLiteral(
                    "，省不下空间（消息偏短，摘要开销大于收益）。提高压缩程度或降低保留比例再试。"));
    }

    CompressionOutcome outcome;
    outcome.tokensBefore = plan.tokensBefore;
    outcome.foldedCount = plan.foldedCount;
    outcome.excerptedCount = plan.excerptedCount;
    outcome.protectedCount = plan.protectedCount;
    outcome.keptOldest = plan.keepOldest;
    outcome.keptNewest = plan.keepNewest;
    outcome.view = viewFrom(plan, messages, conversationId, deviceId, summary);
    co_return outcome;
}

// Records changed messages by id and leaves verbatim entries out of both lists. Entries are
// resolved through their indexes, so `messages` must be the list the plan was made from.
CompactionView ContextCompressor::viewFrom(const CompressionPlan& plan, const QList<ChatMessage>& messages,
    const QString& conversationId, const QString& deviceId, const QString& summary)
{
    QList<CompactionView::Excerpt> excerpts;
    QStringList folded;
    for (const CompressionPlan::MiddleEntry& entry : plan.middle) {
        if (entry.treatment == Treatment::excerpt)
            excerpts.append({ messages.at(entry.index).id(), entry.excerpt });
        else if (entry.treatment == Treatment::fold)
            folded.append(messages.at(entry.index).id());
    }
    return CompactionView::create(conversationId, deviceId, excerpts, folded, plan.level, summary);
}

// The limit in the prompt is only a request to the model; callModel() enforces it by cutting the
// answer.
QString ContextCompressor::promptHead(int summaryLimit)
{
    return QStringLiteral(
        "你是一个上下文压缩助手。将以下对话历史压缩为结构化摘要。只输出摘要本身，不要输出任何解释或前缀。\n"
        "必须保留：\n"
        "1. 用户的目标、约束和偏好\n"
        "2. 已确认的关键事实（具体数字、ID、文件路径、函数名、错误信息）\n"
        "3. 已做出的决定和已完成的操作（避免后续重复执行）\n"
        "4. 未完成的事项和待决问题\n"
        "摘要总长度不超过 {max_summary_chars} 个字符。不要抄录原始对话的冗长段落，用简洁的要点式中文输出。")
        .replace(QStringLiteral("{max_summary_chars}"), QString::number(summaryLimit));
}

// Fills pieces greedily and never splits a line. Lines of 30000, 15000 and 45000 characters give
// three pieces: the second would overflow the first piece, and the third exceeds the limit alone
// but enters an empty one.
QStringList ContextCompressor::chunksOf(const QList<ChatMessage>& messages)
{
    QStringList chunks;
    QString chunk;
    for (const ChatMessage& message : messages) {
        const QString line = transcriptLine(message);
        if (!chunk.isEmpty() && chunk.size() + line.size() > chunkLimit) {
            chunks.append(chunk);
            chunk.clear();
        }
        chunk += line;
    }
    if (!chunk.isEmpty())
        chunks.append(chunk);
    return chunks;
}

// Calls run one at a time and partial results keep the order of the chunks, which the merge prompt
// depends on when it asks for time order.
QCoro::Task<QString> ContextCompressor::summarize(int summaryLimit, QList<ChatMessage> messages)
{
    // Past this point there is at least one chunk, because each transcript line has text, so
    // taking the first partial at the end is valid.
    if (messages.isEmpty())
        co_return QString();
    const QString head = promptHead(summaryLimit);
    const QString separator = QStringLiteral("\n\n---\n");
    const QStringList chunks = chunksOf(messages);

    QStringList partials;
    for (const QString& chunk : chunks) {
        auto calling = callModel(head + separator + chunk, summaryLimit);
        partials.append(co_await std::move(calling));
    }

    int layer = 1;
    // Each round merges up to six neighbours, so the count shrinks until one remains. Eight
    // partials form groups of 6 and 2, then one group of 2: three merge calls after the eight
    // chunk calls.
    while (partials.size() > 1) {
        QStringList next;
        for (qsizetype start = 0; start < partials.size(); start += mergeGroupSize) {
            const QStringList group = partials.mid(start, mergeGroupSize);
            // A group of one has nothing to merge and moves to the next layer unchanged, without a
            // model call.
            if (group.size() == 1) {
                next.append(group.first());
                continue;
            }
            QStringList parts;
            for (int i = 0; i < group.size(); ++i)
                parts.append(QStringLiteral("【第 %1 段要点】\n").arg(i + 1) + group.at(i));
            const QString prompt = head + QStringLiteral("\n\n以上是同一段对话不同部分的要点（第 ")
                + QString::number(layer)
                + QStringLiteral(" 层归并），请按时间顺序合并去重成一份完整摘要，不要遗漏未完成事项。")
                + separator + parts.join(QStringLiteral("\n\n"));
            auto merging = callModel(prompt, summaryLimit);
            next.append(co_await std::move(merging));
        }
        partials = next;
        ++layer;
    }
    QString summary = partials.first();
    co_return summary;
}

// Since this is a coroutine, the error for a missing provider reaches the caller when the task is
// awaited, and passes through summarize() and compress().
QCoro::Task<QString> ContextCompressor::callModel(QString prompt, int summaryLimit)
{
    if (!m_provider)
        throw std::runtime_error("没有可用的 AI 服务");
    AiRequestOptions options;
    options.thinking = false;
    options.webSearch = false;
    options.temperature = 0.3;
    options.reasoningEffort = QStringLiteral("high");
    options.answerLimit = AiCallLimits::compression;
    auto sending = m_provider->sendMessage({ AiMessage { QStringLiteral("user"), prompt, {} } }, options);
    const AiResponse response = co_await std::move(sending);
    // Trimming before the cut keeps surrounding blanks from using up the limit.
    QString text = leftWhole(response.content.trimmed(), summaryLimit);
    co_return text;
}

// Mirrors the shape of summarize(): one call per chunk, then one per merge group in each layer.
// 85000 characters make 3 chunks and 1 merge, so 4 calls; an empty input still counts as one
// chunk.
CompressionCostEstimate ContextCompressor::estimateCost(
    qint64 totalChars, qint64 tokens, CompressionLevel level)
{
    const double summaryLimit = CompressionLevelX::summaryLimit(level);
    const qint64 chunks = std::max<qint64>(1, (totalChars + chunkLimit - 1) / chunkLimit);
    qint64 calls = chunks;
    qint64 groups = chunks;
    while (groups > 1) {
        groups = (groups + mergeGroupSize - 1) / mergeGroupSize;
        calls += groups;
    }
    CompressionCostEstimate estimate;
    estimate.modelCalls = int(calls);
    // The first term prices the input, the messages once plus one summary length per merge call;
    // the second prices a full-length summary from each call. With 60000 tokens, a limit of 2000,
    // 3 chunks and 4 calls that is 61300 * 2 / 1000000 + 5200 * 3 / 1000000 = 0.1382.
    estimate.costYuan = (double(tokens) + double(calls - chunks) * summaryLimit * 0.65) * 2.0 / 1000000.0
        + summaryLimit * double(calls) * 0.65 * 3.0 / 1000000.0;
    return estimate;
}

// Measures the whole list, including messages that plan() would keep, and counts the content
// without speaker labels.
CompressionCostEstimate ContextCompressor::estimateCost(
    const QList<ChatMessage>& messages, const ConversationSettings& settings)
{
    qint64 chars = 0;
    for (const ChatMessage& message : messages)
        chars += message.content().size();
    return estimateCost(chars, TokenEstimator::estimateMessages(messages), levelOf(settings));
}
