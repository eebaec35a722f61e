/*
 * Extracts lasting memories from a conversation in batches, with a cost estimate that can be made
 * beforehand. Messages after a cursor are selected, cut into batches and sent to the model one
 * batch at a time; the replies are filtered by importance and blacklist and then stored. An index
 * of normalised summaries, filled from the store and extended during the run, turns repeats into
 * updates of known memories. When a run that was not cancelled has added at least two memories, a
 * last model call groups them, rewrites the ones to keep and deletes the rest.
 */
#include "ai/memory_batch_extractor.h"

#include "ai/ai_provider.h"
#include "ai/context/token_estimator.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_reply_text.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "data/store/outside_stamps.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr qint64 kPromptTokens = 260;
constexpr qint64 kOutputTokensPerBatch = 600;
constexpr double kInputYuan = 0.000002;
constexpr double kOutputYuan = 0.000003;
constexpr double kRefineYuan = 0.0009;
// The extraction prompt gives 0.9 to 1.0 to what identifies the user and 0.7 to 0.8 to important
// preferences, so this limit keeps the first band and drops the second. The bands in the prompt
// and this value have to be changed together.
constexpr double kMinimumImportance = 0.85;

QCoro::Task<QString> askOnce(std::shared_ptr<AiProvider> provider, QString prompt)
{
    // Inside run this exception is caught per batch, so without a provider the batches pass with
    // no memories and the run still ends normally.
    if (!provider)
        throw std::runtime_error("no AI provider");
    auto asking = provider->sendMessage({ AiMessage { QStringLiteral("user"), prompt, {} } });
    const AiResponse response = co_await std::move(asking);
    QString content = response.content;
    co_return content;
}

} // namespace

MemoryBatchExtractor::MemoryBatchExtractor(std::shared_ptr<AiProvider> provider,
    std::shared_ptr<MessageStore> messages, std::shared_ptr<ImportantMemoryStore> memories)
    : m_provider(std::move(provider))
    , m_messages(std::move(messages))
    , m_memories(std::move(memories))
{
}

QCoro::Task<QList<ChatMessage>> MemoryBatchExtractor::pendingMessages(
    QString conversationId, std::optional<qint64> cursor)
{
    auto reading = m_messages->readAll(conversationId);
    const QList<ChatMessage> all = co_await std::move(reading);
    // The cursor is the creation time of the last message handed over. One past now plus the
    // allowed skew is no time of this device's: a package brought it from a device whose clock
    // runs ahead, or the messages it marked were dated ahead by an earlier build and have been
    // held since. It stands while a message here is still dated at or past it (those rows, never
    // held), and otherwise marks nothing: read as a time, it would pass by every message written
    // here until the clock reaches it. The catch-up then offers the whole conversation once, its
    // count and cost asked before any call, and what it extracts again merges with the stored
    // points by their text.
    if (cursor && *cursor > OutsideStamps::latestMs()
        && std::none_of(all.cbegin(), all.cend(),
            [&cursor](const ChatMessage& m) { return m.createdAt().toMSecsSinceEpoch() >= *cursor; }))
        cursor.reset();
    QList<ChatMessage> pending;
    for (const ChatMessage& message : all) {
        if (message.role() == MessageRole::system || message.content().trimmed().isEmpty())
            continue;
        // A message dated exactly at the cursor counts as handed over: with a cursor of 5000, 5000
        // is skipped and 5001 is pending.
        if (cursor && message.createdAt().toMSecsSinceEpoch() <= *cursor)
            continue;
        pending.append(message);
    }
    co_return pending;
}

BatchMemoryEstimate MemoryBatchExtractor::estimate(const QList<ChatMessage>& messages)
{
    QList<ChatMessage> counted;
    for (const ChatMessage& message : messages)
        if (message.role() != MessageRole::system)
            counted.append(message);
    BatchMemoryEstimate estimate;
    // The division rounds up, so a started batch counts as a whole one: if batchSize were 20, 41
    // messages would give (41 + 19) / 20 = 3. No messages give 0, and the clamp keeps the result
    // within an int.
    estimate.batches = int(std::clamp<qint64>((counted.size() + batchSize - 1) / batchSize, 0, 999999));
    estimate.inputTokens = TokenEstimator::estimateMessages(counted) + kPromptTokens * estimate.batches;
    // For one batch whose messages count 1000 tokens, the input is 1260 tokens at 0.000002, or
    // 0.00252, and the output 600 at 0.000003, or 0.0018: 0.00432 yuan together. The possible
    // refining call is not part of the estimate.
    estimate.costYuan = double(estimate.inputTokens) * kInputYuan
        + double(estimate.batches) * double(kOutputTokensPerBatch) * kOutputYuan;
    return estimate;
}

QString MemoryBatchExtractor::batchText(const QList<ChatMessage>& batch)
{
    QStringList lines;
    lines.reserve(batch.size());
    // Any role but the assistant is labelled as the user, system messages included.
    // pendingMessages has already left those out of what it returns.
    for (const ChatMessage& message : batch)
        lines.append(
            (message.role() == MessageRole::assistant ? QStringLiteral("AI") : QStringLiteral("用户"))
            + QStringLiteral(": ") + message.content());
    return lines.join(QLatin1Char('\n'));
}

// The length limit is only requested here; run clips each summary afterwards. The JSON shape shown
// to the model has to stay in step with parseItems, which reads the reply.
QString MemoryBatchExtractor::extractionPrompt(
    const QString& batchText, const QString& clause, int maxSummaryChars)
{
    const QString n = QString::number(maxSummaryChars);
    return QStringLiteral("你是记忆提取助手。下面是一段用户与 AI 的对话。\n") + clause
        + QStringLiteral("【硬性字数预算】每条记忆的 summary 最多 ") + n
        + QStringLiteral(
            " 个字（不是\"建议\"，是上限）。\n一段几十句话的对话，最后只允许留下几个字——你必须残酷地"
            "取舍：在这段话里，到底哪一件事才是删掉后 AI 就认不出用户、情感就断裂的那一个？只把那一件"
            "事压进这 ")
        + n + QStringLiteral(" 个字里，其余全部舍弃。\n不要问\"这条信息有没有用\"，要问\"预算只有 ") + n
        + QStringLiteral(
            " 字，配不配占用这个位置\"。\n对每条候选信息做**删除测试**：如果把这段话从记忆里永久删掉，"
            "AI 以后还会不会认得用户是谁、会不会破坏核心情感连接或反复强调的偏好？\n只有\"删了就认不出"
            "人/情感断裂\"的才给高分，务必严格，宁可少存。\n只提取：核心身份锚点（名字、职业、宠物、关系"
            "设定）、用户明确要求记住的事、不可动摇的稳定偏好与禁忌。\n不要提取：寒暄、一次性信息、临时"
            "安排、AI 的推测、对话里的举例。\n每条必须是一句自包含的话（脱离上下文也能读懂），且严格不"
            "超过 ")
        + n
        + QStringLiteral(
            " 字。\nimportance：0.9-1.0=核心身份锚点（删了认不出人）/ 0.7-0.8=重要偏好（删了有明显遗"
            "憾但仍认得出）/ 0.1-0.6=普通信息（删了无影响，不要存）。\n大多数日常内容应评 0.1-0.3，不要"
            "因为其\"看起来有用\"就给高分。\n只输出 JSON，不要解释：\n{\"memories\":[{\"importance\":"
            "0.9,\"summary\":\"...\",\"tags\":[\"lowercase_tag\"]}]}\n若没有任何值得记住的内容，输出 "
            "{\"memories\":[]}。\n\n对话：\n")
        + batchText;
}

QString MemoryBatchExtractor::refinePrompt(
    const QList<ImportantMemory>& added, const QString& clause, int maxSummaryChars)
{
    QStringList lines;
    // The numbers start at 0 because the model returns them as "keep", and refine uses that value
    // directly as an index into the same list.
    for (qsizetype i = 0; i < added.size(); ++i)
        lines.append(QString::number(i) + QStringLiteral(": ") + added.at(i).summary());
    return QStringLiteral("你是记忆精简助手。下面是一批刚生成的记忆点摘要。\n") + clause
        + QStringLiteral(
            "任务：\n1. 把【语义相同/高度重叠】的条目归为一组——即使措辞不同（如\"我是大学生\"和\"我在医"
            "学院读书\"是同一件事），一组只保留一句；\n2. 每组输出一句【")
        + QString::number(maxSummaryChars)
        + QStringLiteral(
            " 字以内、脱离上下文也能读懂】的精炼短句，去掉\"用户是/我是一个/其实\"这类废话前缀；\n3. "
            "与黑名单主题相关的组直接丢弃，输出里不要出现；\n4. 不同事情不要强行合并，宁可多留几组。\n只"
            "输出 JSON，不要解释：\n{\"groups\":[{\"keep\": 原序号, \"refined\": \"精炼短句\"}]}\nkeep "
            "用这组里最能代表原意的原序号，refined 是合并后的精炼句。\n\n记忆摘要：\n")
        + lines.join(QLatin1Char('\n'));
}

QCoro::Task<BatchMemoryOutcome> MemoryBatchExtractor::run(QStringList blacklist, QString conversationId,
    QString deviceId, QList<ChatMessage> messages, std::function<void(int, int)> onProgress,
    MemorySettings settings, std::function<bool()> isCancelled)
{
    if (messages.isEmpty())
        co_return BatchMemoryOutcome {};
    const int maxChars = int(settings.maxSummaryChars);
    const QString clause = MemoryBlacklist::promptClause(blacklist);

    auto reading = m_memories->readAll(conversationId);
    const QList<ImportantMemory> existing = co_await std::move(reading);
    // Stored memories are indexed by the normalised form of their summary. Where two share a key,
    // the later one in the list stands for both.
    QHash<QString, ImportantMemory> byKey;
    for (const ImportantMemory& memory : existing)
        byKey.insert(memorytext::textKey(memory.summary()), memory);

    QList<QList<ChatMessage>> batches;
    // The last batch may be shorter, and none is empty, which the call to first() further down
    // relies on.
    for (qsizetype from = 0; from < messages.size(); from += batchSize)
        batches.append(messages.mid(from, batchSize));
    const int total = int(batches.size());

    bool cancelled = false;
    qint64 tokens = 0;
    QList<ImportantMemory> added;
    for (int b = 1; b <= total; ++b) {
        // Cancelling takes effect between batches: a batch already started is finished, and what
        // it stored stays.
        if (isCancelled && isCancelled()) {
            cancelled = true;
            break;
        }
        const QList<ChatMessage>& batch = batches.at(b - 1);
        const QString text = batchText(batch);
        const qint64 batchTokens = TokenEstimator::estimate(text);

        std::optional<QList<Item>> items;
        try {
            auto asking = askOnce(m_provider, extractionPrompt(text, clause, maxChars));
            const QString reply = co_await std::move(asking);
            items = parseItems(reply);
        } catch (...) {
            // A failed call or an unreadable reply costs only this batch. The store calls below
            // are outside the try block, so an error from them ends the run.
            items.reset();
        }

        if (items) {
            for (const Item& item : *items) {
                if (item.importance < kMinimumImportance)
                    continue;
                // The blacklist is checked against the full summary, before clipping could cut off
                // the word that matches.
                if (MemoryBlacklist::matches(item.summary, blacklist))
                    continue;
                const QString summary = memorytext::clipToChars(item.summary, maxChars);
                // The key comes from the clipped text, since that is what gets stored and what
                // later runs will index. A summary that leaves no key is skipped, because
                // unrelated ones would otherwise meet under the same empty key.
                const QString key = memorytext::textKey(summary);
                if (key.isEmpty())
                    continue;
                if (const auto known = byKey.constFind(key); known != byKey.constEnd()) {
                    // A known fact makes no second memory; only its re-extraction count is raised,
                    // and it does not join the list that is refined later.
                    ImportantMemory::Edit change;
                    change.newReextractCount = known->reextractCount() + 1;
                    auto storing = m_memories->insertOrMerge(known->edit(deviceId, change));
                    co_await std::move(storing);
                    continue;
                }
                // New memories of a batch share the date of its first message, whichever message
                // they came from.
                ImportantMemory::CreateOptions options;
                // Dated by its messages, but never past what this device accepts of a time: a
                // message stored by an earlier build may carry one from elsewhere.
                options.occurredAt = std::min(batch.first().createdAt().toUTC(),
                    QDateTime::fromMSecsSinceEpoch(OutsideStamps::latestMs(), Qt::UTC));
                const ImportantMemory memory = ImportantMemory::create(
                    conversationId, deviceId, summary, item.tags, item.importance, options);
                auto storing = m_memories->insertOrMerge(memory);
                co_await std::move(storing);
                // With the key entered at once, a repeat in the same reply or in a later batch
                // finds this memory instead of adding another.
                byKey.insert(key, memory);
                added.append(memory);
            }
        }
        // Progress is reported after failed batches too, so an uncancelled run reaches total of
        // total.
        if (onProgress)
            onProgress(b, total);
        tokens += batchTokens + kPromptTokens;
    }

    int addedCount = int(added.size());
    // Grouping needs at least two memories to compare, and a cancelled run makes no further model
    // call.
    if (addedCount >= 2 && !cancelled) {
        try {
            auto refining = refine(blacklist, deviceId, maxChars, added);
            // refine returns how many memories it deleted: 4 added and 2 deleted are reported as
            // 2.
            addedCount -= co_await std::move(refining);
        } catch (...) {
            // Refining only trims near-repeats; the memories already added stay and count as added.
        }
    }

    BatchMemoryOutcome outcome;
    outcome.processed = int(messages.size());
    outcome.batches = total;
    outcome.added = addedCount;
    // The refining charge looks at added.size() because addedCount may already be lower: two added
    // and one deleted leave a count of 1, yet the call was made.
    outcome.costYuan = double(tokens) * kInputYuan
        + double(total) * double(kOutputTokensPerBatch) * kOutputYuan
        + (added.size() >= 2 ? kRefineYuan : 0.0);
    outcome.cancelled = cancelled;
    co_return outcome;
}

QCoro::Task<int> MemoryBatchExtractor::refine(
    QStringList blacklist, QString deviceId, int maxSummaryChars, QList<ImportantMemory> added)
{
    auto asking
        = askOnce(m_provider, refinePrompt(added, MemoryBlacklist::promptClause(blacklist), maxSummaryChars));
    const QString reply = co_await std::move(asking);
    const QList<MemoryBatchReply::Group> groups = MemoryBatchReply::readGroups(reply, int(added.size()));
    // A reply without usable groups changes nothing. Going on would treat every memory as
    // ungrouped.
    if (groups.isEmpty())
        co_return 0;

    // The index set decides what survives, the list fixes the order of the writes, which a hash
    // would not, and the hash holds the last text for each index. Groups (0, "a"), (2, ""), (0,
    // "b") give kept 0 and 2, order 0, and "b" for 0.
    QSet<int> kept;
    QList<int> rewriteOrder;
    QHash<int, QString> rewrites;
    for (const MemoryBatchReply::Group& group : groups) {
        kept.insert(group.keep);
        // A group without a refined sentence still protects its memory, which keeps its present
        // text.
        if (group.refined.isEmpty())
            continue;
        if (!rewrites.contains(group.keep))
            rewriteOrder.append(group.keep);
        rewrites.insert(group.keep, memorytext::clipToChars(group.refined, maxSummaryChars));
    }

    for (int keep : rewriteOrder) {
        const ImportantMemory& memory = added.at(keep);
        const QString rewrite = rewrites.value(keep);
        // An unchanged text is not written again.
        if (rewrite == memory.summary())
            continue;
        ImportantMemory::Edit change;
        change.newSummary = rewrite;
        auto storing = m_memories->insertOrMerge(memory.edit(deviceId, change));
        co_await std::move(storing);
    }

    if (kept.isEmpty() || kept.size() >= added.size())
        co_return 0;
    // Rewrites are finished before anything is deleted, so the merged sentence is stored before
    // the memories it replaces go. With 4 memories and 0 and 2 kept, 1 and 3 are deleted. A memory
    // that no group names is deleted as well, which is how the model drops blacklisted themes.
    int deleted = 0;
    for (int i = 0; i < int(added.size()); ++i) {
        if (kept.contains(i))
            continue;
        auto deleting = m_memories->deleteMemory(added.at(i).id());
        co_await std::move(deleting);
        ++deleted;
    }
    co_return deleted;
}
