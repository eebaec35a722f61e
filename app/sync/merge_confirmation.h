#pragma once

#include "sync/peer_sync_state.h"

#include <QString>

#include <cstdint>
#include <optional>

// Where a merge with one device stands on one connection, on this side. A merge is done only
// when both halves are: the other device's snapshot merged here, and the other device's word
// ("merged") that it merged ours. Until both are in, the sync is under way; what is reported
// says what happened, never more than both sides confirmed.
//
// An earlier build never gives that word and names no "merged" in its offer: with such a peer
// the outcome on its side stays unknown once all of ours went out, and is said so. A peer that
// names it and then goes quiet fails the sync once the channel ends or the deadline runs out,
// with what was done and what was not.
class MergeConfirmation {
public:
    static QString awaitingText() { return QStringLiteral("已合并对端数据，等待对端合并本机数据"); }
    // The channel ended while this side's snapshot still went out.
    static QString notDeliveredText()
    {
        return QStringLiteral("已合并对端数据，但本机数据未送达对端（连接已断开），请稍后再同步");
    }
    // The channel ended after all of it went out, before the other device's word.
    static QString unconfirmedText()
    {
        return QStringLiteral("已合并对端数据，但对端未确认收到本机数据（连接已断开），请稍后再同步");
    }
    static QString timedOutText()
    {
        return QStringLiteral("已合并对端数据，但对端未确认收到本机数据（等待超时），请稍后再同步");
    }
    // The other device merged ours, and the channel ended before its snapshot arrived here.
    static QString notReceivedText()
    {
        return QStringLiteral("本机数据已送达对端，但未收到对端数据（连接已断开），请稍后再同步");
    }
    // The same when the deadline ran out instead.
    static QString notReceivedInTimeText()
    {
        return QStringLiteral("本机数据已送达对端，但未收到对端数据（等待超时），请稍后再同步");
    }
    // The deadline ran out with neither half in: nothing of the merge is known to be done.
    static QString neitherInTimeText()
    {
        return QStringLiteral("未收到对端数据，对端也未确认收到本机数据（等待超时），请稍后再同步");
    }
    static QString peerFailedPrefix() { return QStringLiteral("已合并对端数据，但对端合并本机数据失败："); }
    static QString peerFailedEarlyPrefix() { return QStringLiteral("对端合并本机数据失败："); }
    // An earlier build on the other side: it merges what it received but never says so.
    static QString olderPeerText()
    {
        return QStringLiteral(
            "已合并对端数据；对端版本较旧，不会确认是否已合并本机数据，结果未知，请在对端查看");
    }
    // A failure report of a merge that began and did not finish (one half done, or its deadline
    // ran out): the row says "not finished" rather than "connection failed".
    static bool isUnfinished(const QString& error)
    {
        return error.startsWith(QStringLiteral("已合并对端数据，但")) || error == notReceivedText()
            || error == notReceivedInTimeText() || error == neitherInTimeText()
            || error.startsWith(peerFailedEarlyPrefix());
    }
    static QString unaskedText() { return QStringLiteral("未约定的合并确认（merged）"); }
    static QString repeatedText() { return QStringLiteral("多余的合并确认（merged）"); }

    // A merge was agreed on the connection; `peerAnswers`: the other device gives its word.
    void start(bool peerAnswers);
    bool isStarted() const { return started_; }
    bool peerAnswers() const { return peerAnswers_; }
    // Started, not settled, and the other device's word not in yet: it is still merging ours.
    bool awaitsPeer() const { return started_ && !settled_ && word_ == Word::none; }

    // All of this side's snapshot went out. The number of the wait for the rest of the merge (the
    // other device's word, its snapshot merged here), for its deadline; none when the other
    // device gives no word.
    std::optional<std::uint64_t> sent();
    // The other device's snapshot was merged here; `report` is the outcome to give once the
    // other device's word is in.
    void mergedHere(PeerSyncState report);
    // This side's own part failed and was reported: nothing more is said of this merge.
    void fail() { settled_ = true; }
    // Takes the other device's word: none when it merged ours, else its error. Throws
    // std::runtime_error with the refusal when no merge asked for it or it came before.
    void take(std::optional<QString> error);

    // What to report now, once each: the outcome once it is known, or the wait for the other
    // device's word once this side's half is done. None while nothing new is to be said.
    std::optional<PeerSyncState> advance(const QString& deviceId);
    // The channel ended before the outcome was said: what happened, when more than "cut off".
    std::optional<QString> closedText() const;
    // The deadline of wait `serial` ran out: the failure to report, saying which halves were in,
    // when the merge had not settled.
    std::optional<PeerSyncState> expire(const QString& deviceId, std::uint64_t serial);

private:
    enum class Word { none, merged, failed };

    bool started_ = false;
    bool peerAnswers_ = false;
    bool ownSent_ = false;
    std::optional<PeerSyncState> here_;
    Word word_ = Word::none;
    QString peerError_;
    bool awaitingSaid_ = false;
    bool settled_ = false;
    std::uint64_t serial_ = 0;
};
