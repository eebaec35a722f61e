#include "base/json.h"
#include "peer_rtc/channel_frames.h"
#include "peer_rtc/fragment_joiner.h"
#include "peer_rtc/rtc_data_channel.h"

#include <gtest/gtest.h>

using namespace peer_rtc;

namespace {

QByteArray messageOf(const std::string& text)
{
    return jsonDump(Json { { "type", "killer" }, { "log", text } });
}

std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += piece;
    return text;
}

// Feeds frames to a joiner as a connection does, each parsed first (one that is no JSON breaks
// the message it belongs to); the messages and errors it gave, in order.
struct Joined {
    QList<QByteArray> messages;
    int errors = 0;
};

Joined join(FragmentJoiner& joiner, const QList<QByteArray>& frames)
{
    Joined joined;
    for (const QByteArray& frame : frames) {
        Json parsed;
        try {
            parsed = jsonParse(frame);
        } catch (const JsonParseError&) {
            joiner.reset();
            continue;
        }
        FragmentJoiner::Outcome outcome = joiner.add(parsed);
        if (outcome.message)
            joined.messages << *outcome.message;
        if (outcome.error)
            ++joined.errors;
    }
    return joined;
}

} // namespace

// Whatever a message holds (characters of several bytes, quotes and backslashes that double when
// escaped, control characters that grow sixfold), its frames fit the channel and join back
// to the very same text.
TEST(ChannelFramesTest, SplitFramesFitTheChannelAndJoinBackExactly)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        { "short", "你好" },
        { "one frame", repeated("x", 60000) },
        { "chinese", repeated("删除记录同步", 150 * 1024) },
        { "escapes", repeated("\"\\/", 150 * 1024) },
        { "controls", repeated(std::string("\x01\x1f\n", 3), 100 * 1024) },
        { "mixed", repeated("a\"中\x02🙂\\", 400 * 1024) },
    };
    for (const auto& c : cases) {
        const QByteArray message = messageOf(c.text);
        const QList<QByteArray> frames = ChannelFrames::split(message, 9, RtcDataChannel::maxMessageBytes);
        for (const QByteArray& frame : frames) {
            EXPECT_LE(frame.size(), RtcDataChannel::maxMessageBytes) << c.name;
            EXPECT_NO_THROW(jsonParse(frame)) << c.name;
        }
        if (message.size() <= RtcDataChannel::maxMessageBytes) {
            EXPECT_EQ(frames, QList<QByteArray> { message }) << c.name;
            EXPECT_EQ(ChannelFrames::kindOf(frames[0]), ChannelFrames::Kind::Message) << c.name;
            continue;
        }
        EXPECT_GT(frames.size(), 1) << c.name;
        FragmentJoiner joiner;
        const Joined joined = join(joiner, frames);
        EXPECT_EQ(joined.messages, QList<QByteArray> { message }) << c.name;
        EXPECT_EQ(joined.errors, 0) << c.name;
    }
}

TEST(ChannelFramesTest, HeartbeatsAndFragmentsAreToldFromMessages)
{
    EXPECT_EQ(ChannelFrames::kindOf(ChannelFrames::heartbeat()), ChannelFrames::Kind::Heartbeat);
    EXPECT_EQ(jsonParse(ChannelFrames::heartbeat()), (Json { { "type", "rtc-heartbeat" } }));
    const QList<QByteArray> frames = ChannelFrames::split(messageOf(repeated("y", 100000)), 3, 65536);
    EXPECT_EQ(ChannelFrames::kindOf(frames[0]), ChannelFrames::Kind::Fragment);
    // A pairing or sync message that merely mentions the words is a message.
    EXPECT_EQ(ChannelFrames::kindOf(R"({"kind":"x","type":"rtc-heartbeat"})"), ChannelFrames::Kind::Message);
    EXPECT_EQ(ChannelFrames::kindOf(R"({"type":"hello"})"), ChannelFrames::Kind::Message);
}

// A message whose pieces join to more than 1 MiB is dropped with one error; a piece that is
// missing or out of place drops the message it belongs to; the next message joins as usual.
TEST(ChannelFramesTest, TheJoinerDropsOversizedAndBrokenMessages)
{
    const QByteArray good = messageOf(repeated("ok", 100000));
    const QList<QByteArray> goodFrames = ChannelFrames::split(good, 2, 65536);
    const QList<QByteArray> huge
        = ChannelFrames::split(messageOf(std::string(FragmentJoiner::maxJoinedBytes, 'h')), 1, 65536);
    QList<QByteArray> missingMiddle = goodFrames;
    missingMiddle.removeAt(1);
    QList<QByteArray> swapped = goodFrames;
    swapped.swapItemsAt(0, 1);

    const struct {
        const char* name;
        QList<QByteArray> before;
        int errors;
    } cases[] = {
        { "oversized", huge, 1 },
        { "missing piece", missingMiddle, 0 },
        { "out of order", swapped, 0 },
        { "not json", { QByteArray(R"({"type":"rtc-fragment",)") }, 0 },
        { "wrong fields",
            { QByteArray(R"({"type":"rtc-fragment","id":"1","index":0,"count":2,"data":"x"})") }, 0 },
        { "index past count",
            { QByteArray(R"({"type":"rtc-fragment","id":1,"index":3,"count":2,"data":"x"})") }, 0 },
    };
    for (const auto& c : cases) {
        FragmentJoiner joiner;
        const Joined broken = join(joiner, c.before);
        EXPECT_TRUE(broken.messages.isEmpty()) << c.name;
        EXPECT_EQ(broken.errors, c.errors) << c.name;
        const Joined after = join(joiner, goodFrames);
        EXPECT_EQ(after.messages, QList<QByteArray> { good }) << c.name;
        EXPECT_EQ(after.errors, 0) << c.name;
    }
}
