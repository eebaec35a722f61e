/*
 * Compares the text a conversation is exported as, in JSON, Markdown, plain text and HTML, with
 * complete expected documents, and checks the file names and text helpers behind them. Small
 * builders make one conversation and a set of messages in which some must be dropped and others
 * need escaping, and the renderer is run on them for each format. The expected times depend on two
 * things: a manual clock for the moment of export, and the Shanghai time zone for the formats that
 * show local time. Tests outside the fixture that render set and clear the clock themselves.
 */
#include "base/clock.h"
#include "export/conversation_exporter.h"

#include <QTimeZone>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace conversation_exporter_test {

namespace {

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// The default title has a colon and angle brackets, to exercise both file names and escaping. The
// update time, 01:05 UTC on 2 March, is 09:05 in Shanghai and gives the `20260302-0905` in the
// suggested file names.
Conversation conversation(const QString& title = QStringLiteral("周报: 计划 <草稿>"), bool group = false)
{
    return Conversation(Conversation::Fields { .id = QStringLiteral("conv-1"),
        .title = title,
        .createdAt = utc("2026-03-01T01:02:03.004Z"),
        .updatedAt = utc("2026-03-02T01:05:00.000Z"),
        .isGroup = group,
        .memberIds = group ? QStringList { QStringLiteral("a"), QStringLiteral("b") } : QStringList {} });
}

// The update time equals the creation time, and the message with the id `m2` is pinned. The
// expected JSON has no field for the pin, so it must leave no trace there.
ChatMessage message(const QString& id, MessageRole role, const QString& content, const char* created,
    std::optional<QString> speakerName = std::nullopt, std::optional<QString> speakerId = std::nullopt,
    QList<MessageAttachment> attachments = {}, bool deleted = false)
{
    return ChatMessage(ChatMessage::Fields { .id = id,
        .conversationId = QStringLiteral("conv-1"),
        .role = role,
        .content = content,
        .attachments = attachments,
        .createdAt = utc(created),
        .updatedAt = utc(created),
        .deviceId = QStringLiteral("dev-a"),
        .deleted = deleted,
        .pinned = id == QStringLiteral("m2"),
        .speakerName = speakerName,
        .speakerId = speakerId });
}

// Two messages should survive and two should not. `m1` has lines that Markdown would read as a
// list and a heading, plus an attachment. `m2` has a thinking block, a speaker name of blanks and
// a speaker id that is set but empty. `m3` is a system message and `m4` is deleted, so the
// expected message count is 2.
QList<ChatMessage> sampleMessages()
{
    return {
        message(QStringLiteral("m1"), MessageRole::user, QStringLiteral("你好\n1. 第一\n# 标题"),
            "2026-03-01T01:03:00Z", std::nullopt, std::nullopt,
            { MessageAttachment(QStringLiteral("file"), QStringLiteral("file-abc"),
                QStringLiteral("报告.pdf"), QStringLiteral("application/pdf")) }),
        message(QStringLiteral("m2"), MessageRole::assistant,
            QStringLiteral("<thinking>\n想一想\n\n再想\n</thinking>\n答案 & <b>"), "2026-03-01T01:04:00Z",
            QStringLiteral("  "), QString()),
        message(QStringLiteral("m3"), MessageRole::system, QStringLiteral("sys"), "2026-03-01T01:05:00Z"),
        message(QStringLiteral("m4"), MessageRole::user, QStringLiteral("gone"), "2026-03-01T01:06:00Z",
            std::nullopt, std::nullopt, {}, true),
    };
}

class ConversationExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 2026-03-03 10:00 in Shanghai (the suite runs with TZ=Asia/Shanghai).
        Clock::setInstance(std::make_shared<ManualClock>(utc("2026-03-03T02:00:00Z").toMSecsSinceEpoch()));
    }
    // The instance is process-wide and would otherwise carry over into tests that do not set their
    // own.
    void TearDown() override { Clock::setInstance(nullptr); }
};

TEST_F(ConversationExporterTest, JsonKeepsKeyOrderIndentAndFilters)
{
    // In a raw string `\n` is a backslash and a letter, which is just how JSON writes a line
    // break. For `m2` the empty speaker id is written while the blank speaker name is left out.
    // Its thinking text appears twice: with its tags in the content, and trimmed under
    // `reasoning_content`.
    const QString expected = QString::fromUtf8(R"([
  {
    "conversation_id": "conv-1",
    "title": "周报: 计划 <草稿>",
    "is_group": false,
    "member_ids": [],
    "inserted_at": "2026-03-01T01:02:03.004Z",
    "updated_at": "2026-03-02T01:05:00.000Z",
    "exported_at": "2026-03-03T02:00:00.000Z",
    "message_count": 2,
    "messages": [
      {
        "id": "m1",
        "role": "user",
        "content": "你好\n1. 第一\n# 标题",
        "inserted_at": "2026-03-01T01:03:00.000Z",
        "attachments": [
          {
            "type": "file",
            "location": "file-abc",
            "fileName": "报告.pdf",
            "mimeType": "application/pdf"
          }
        ]
      },
      {
        "id": "m2",
        "role": "assistant",
        "speaker_id": "",
        "content": "<thinking>\n想一想\n\n再想\n</thinking>\n答案 & <b>",
        "inserted_at": "2026-03-01T01:04:00.000Z",
        "reasoning_content": "想一想\n\n再想"
      }
    ]
  }
])");
    EXPECT_EQ(ConversationExporter::render(conversation(), ExportFormat::json, sampleMessages()), expected);
    // The team format has the same content here; the two differ in the file extension, as the file
    // name cases show.
    EXPECT_EQ(
        ConversationExporter::render(conversation(), ExportFormat::teamJson, sampleMessages()), expected);
}

TEST_F(ConversationExporterTest, JsonWithoutThinkingOrMetadataKeepsTimes)
{
    // The first option stands for thinking and the second for metadata: with `{ true, false }`
    // further down, the time and count lines are gone.
    const QString text = ConversationExporter::render(
        conversation(), ExportFormat::json, sampleMessages(), ExportOptions { false, false });
    EXPECT_FALSE(text.contains(QStringLiteral("reasoning_content")));
    // Attachments count as metadata and go with it, whereas the times checked below stay.
    EXPECT_FALSE(text.contains(QStringLiteral("attachments")));
    EXPECT_FALSE(text.contains(QStringLiteral("<thinking>")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"content\": \"答案 & <b>\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"inserted_at\": \"2026-03-01T01:04:00.000Z\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"exported_at\"")));
}

TEST_F(ConversationExporterTest, ExportTimeCarriesMicrosecondsOnlyWhenPresent)
{
    auto clock = std::make_shared<ManualClock>(utc("2026-03-03T02:00:00.123Z").toMSecsSinceEpoch());
    // 123 milliseconds and 45 microseconds must read `.123045`, with the 45 padded to three
    // digits. With no microseconds the fraction stops at three digits, like the `.000` in the full
    // JSON above.
    clock->setMicrosWithinMs(45);
    Clock::setInstance(clock);
    const QString text = ConversationExporter::render(conversation(), ExportFormat::json, {});
    EXPECT_TRUE(text.contains(QStringLiteral("\"exported_at\": \"2026-03-03T02:00:00.123045Z\"")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"message_count\": 0,\n    \"messages\": []")));
}

TEST_F(ConversationExporterTest, MarkdownGolden)
{
    // Times are local: 02:00 UTC becomes 10:00. The two spaces at the end of the first quoted
    // lines are Markdown line breaks, and the empty quoted line also ends in a space, so an editor
    // that trims line ends would break this test. The backslashes stop `1.` and `#` from starting
    // a list or a heading. A speaker name of blanks falls back to `AI`.
    const QString expected = QString::fromUtf8(R"(# 周报: 计划 <草稿>

> 导出时间：2026-03-03 10:00  
> 消息数：2  
> 会话创建于：2026-03-01 09:02

---

## 我
_2026-03-01 09:03_

你好
\1. 第一
\# 标题

- 📎 报告.pdf

---

## AI
_2026-03-01 09:04_

> **思考过程**
> 想一想
> 
> 再想

<thinking>
想一想

再想
</thinking>
答案 & <b>

---
)");
    EXPECT_EQ(
        ConversationExporter::render(conversation(), ExportFormat::markdown, sampleMessages()), expected);
}

TEST_F(ConversationExporterTest, MarkdownWithoutMetadataOrThinking)
{
    // Without metadata the time under each heading and the attachment line disappear along with
    // the quoted block at the top. Without thinking both the quoted section and the tagged block
    // in the text are gone.
    const QString expected = QString::fromUtf8(R"(# 周报: 计划 <草稿>

---

## 我
你好
\1. 第一
\# 标题

---

## AI
答案 & <b>

---
)");
    EXPECT_EQ(ConversationExporter::render(
                  conversation(), ExportFormat::markdown, sampleMessages(), ExportOptions { false, false }),
        expected);
}

TEST_F(ConversationExporterTest, PlainTextGolden)
{
    // The underline is as long as the title is wide: six Chinese characters at two columns each
    // plus five narrow characters make 17. Message text is copied as it is, without the Markdown
    // backslashes, and the thinking block has no section of its own.
    const QString expected = QString::fromUtf8(R"(周报: 计划 <草稿>
=================

导出时间：2026-03-03 10:00
消息数：2
----------------------------------------

【我】 [2026-03-01 09:03]
你好
1. 第一
# 标题
  (附件: 报告.pdf)

【AI】 [2026-03-01 09:04]
<thinking>
想一想

再想
</thinking>
答案 & <b>
)");
    EXPECT_EQ(ConversationExporter::render(conversation(), ExportFormat::text, sampleMessages()), expected);
}

TEST_F(ConversationExporterTest, HtmlGoldenEscapesEverything)
{
    // Title, thinking and body are all escaped. Line breaks in the body stay bare, without `<br>`,
    // because the `pre-wrap` style shows them. The empty line before `</style>` is part of the
    // expected text.
    const QString expected = QString::fromUtf8(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>周报: 计划 &lt;草稿&gt;</title>
<style>
*{box-sizing:border-box}
body{margin:0;padding:32px 16px;background:#F7F9FC;color:#1A2233;
  font-family:"Segoe UI","Microsoft YaHei","PingFang SC",sans-serif;line-height:1.7}
.wrap{max-width:820px;margin:0 auto}
h1{font-size:22px;margin:0 0 8px}
.meta{color:#6B7688;font-size:13px;margin-bottom:24px}
.msg{background:#fff;border:1px solid #E3E8F0;border-radius:12px;
  padding:14px 16px;margin-bottom:12px}
.msg.user{border-left:4px solid #2E6BF6}
.msg.assistant{border-left:4px solid #10B981}
.who{font-size:13px;font-weight:600;color:#6B7688;margin-bottom:6px}
.body{white-space:pre-wrap;word-wrap:break-word}
.think{background:#F1F4F9;border-radius:8px;padding:10px 12px;margin-bottom:10px;
  color:#6B7688;font-size:13px;white-space:pre-wrap}
.think b{display:block;margin-bottom:4px;color:#6B7688}
.att{font-size:12px;color:#6B7688;margin-top:8px}
footer{color:#6B7688;font-size:12px;text-align:center;margin-top:32px}
@media print{body{background:#fff;padding:0}.msg{break-inside:avoid}}

</style></head><body><div class="wrap">
<h1>周报: 计划 &lt;草稿&gt;</h1>
<div class="meta">
导出时间：2026-03-03 10:00 · 消息数：2
</div>
<div class="msg user">
<div class="who">我 · 2026-03-01 09:03</div>
<div class="body">你好
1. 第一
# 标题</div>
<div class="att">📎 报告.pdf</div>
</div>
<div class="msg assistant">
<div class="who">AI · 2026-03-01 09:04</div>
<div class="think"><b>思考过程</b>想一想

再想</div>
<div class="body">&lt;thinking&gt;
想一想

再想
&lt;/thinking&gt;
答案 &amp; &lt;b&gt;</div>
</div>
<footer>由 Morrowick 导出</footer>
</div></body></html>
)");
    EXPECT_EQ(ConversationExporter::render(conversation(), ExportFormat::html, sampleMessages()), expected);
}

TEST_F(ConversationExporterTest, HtmlEscapesQuotesAndSpeakerNames)
{
    // One speaker name, three treatments: HTML trims and escapes it, Markdown trims it but keeps
    // the tags, and JSON keeps even the blanks around it.
    QList<ChatMessage> messages { message(QStringLiteral("g1"), MessageRole::assistant,
        QStringLiteral("it's \"x\""), "2026-03-01T01:04:00Z", QStringLiteral(" <i>Ann</i> "),
        QStringLiteral("s1")) };
    const QString html = ConversationExporter::render(conversation(), ExportFormat::html, messages);
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"who\">&lt;i&gt;Ann&lt;/i&gt; · ")));
    EXPECT_TRUE(html.contains(QStringLiteral("it&#39;s &quot;x&quot;")));
    const QString md = ConversationExporter::render(conversation(), ExportFormat::markdown, messages);
    EXPECT_TRUE(md.contains(QStringLiteral("## <i>Ann</i>\n")));
    const QString json = ConversationExporter::render(conversation(), ExportFormat::json, messages);
    EXPECT_TRUE(json.contains(QStringLiteral("\"speaker_name\": \" <i>Ann</i> \"")));
}

// Each unsafe character becomes one underscore and runs are not merged, so `::` gives `__`. Blanks
// around the title are trimmed, and a title with nothing left, including one of ideographic
// spaces, is replaced by a default word. Dots stay, so `../../etc/passwd` turns into
// `.._.._etc_passwd`. The time in the name is the conversation's update time, which is why no
// clock is set here.
TEST(ConversationExporterFileName, ReplacesUnsafeCharactersOnly)
{
    struct Case {
        QString title;
        ExportFormat format;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("周报: 计划"), ExportFormat::markdown,
            QStringLiteral("周报_ 计划-20260302-0905.md") },
        { QStringLiteral("::"), ExportFormat::json, QStringLiteral("__-20260302-0905.json") },
        { QStringLiteral(""), ExportFormat::text, QStringLiteral("对话-20260302-0905.txt") },
        { QStringLiteral(" \u3000 "), ExportFormat::html, QStringLiteral("对话-20260302-0905.html") },
        { QStringLiteral("a\nb"), ExportFormat::teamJson, QStringLiteral("a_b-20260302-0905.teamJson") },
        { QStringLiteral("../../etc/passwd"), ExportFormat::json,
            QStringLiteral(".._.._etc_passwd-20260302-0905.json") },
        { QStringLiteral("a\\b*c?d\"e<f>g|h\ti\rj"), ExportFormat::text,
            QStringLiteral("a_b_c_d_e_f_g_h_i_j-20260302-0905.txt") },
        { QStringLiteral("  x.y  "), ExportFormat::markdown, QStringLiteral("x.y-20260302-0905.md") },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConversationExporter::suggestedFileName(conversation(c.title), c.format), c.expected)
            << c.title.toStdString();
        // Without a slash the suggestion remains a single file name and cannot name a folder.
        EXPECT_FALSE(ConversationExporter::suggestedFileName(conversation(c.title), c.format).contains('/'));
    }
}

// Wide characters take two columns and others one: `中文 ab` is 2+2+1+1+1 = 7. The last case has one
// character just below U+2E80, where the CJK radicals begin, and one just above U+A4CF, where the
// Yi radicals end; each counts as one.
TEST(ConversationExporterText, DisplayWidthCountsWideCodePoints)
{
    struct Case {
        QString text;
        int width;
    };
    const Case cases[] = {
        { QStringLiteral("中文 ab"), 7 },
        { QStringLiteral("한글"), 4 },
        { QStringLiteral("ＡＢ"), 4 },
        { QStringLiteral("😀"), 1 }, // above U+FFFF counts one
        { QString(QChar(0xD800)), 1 }, // an unpaired surrogate counts as itself
        { QStringLiteral("\u3000"), 2 },
        { QStringLiteral("\u2E7F\uA4D0"), 2 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationExporter::displayWidth(c.text), c.width) << c.text.toStdString();
}

TEST(ConversationExporterText, ThinkingBlocksAndQuoteSafety)
{
    // Each block is trimmed by itself and the parts are joined by an empty line, giving `a`, a
    // blank line and `b`. Stripping removes both blocks and then trims the rest, so the blank
    // before `end` stays and the one after it goes.
    const QString two = QStringLiteral("<thinking> a </thinking>mid<thinking>\n\nb\n</thinking> end ");
    EXPECT_EQ(ConversationExporter::extractThinking(two), QStringLiteral("a\n\nb"));
    EXPECT_EQ(ConversationExporter::stripThinking(two), QStringLiteral("mid end"));
    // A block of blanks yields no thinking text at all.
    EXPECT_EQ(ConversationExporter::extractThinking(QStringLiteral("<thinking>  </thinking>x")), QString());
    EXPECT_EQ(ConversationExporter::stripThinking(QStringLiteral("<thinking>only</thinking>")), QString());

    // This test has no fixture, so it sets the clock itself and clears it at the end. A failed
    // EXPECT does not leave the function, so the clearing is still reached.
    Clock::setInstance(std::make_shared<ManualClock>(0));
    // Covers marks that need a backslash next to lookalikes that do not. `#three` and `10.x` have
    // no space after the mark, and seven `#` are one more than Markdown's deepest heading, so
    // these three stay as they are. In the indented line the backslash goes before the blanks, at
    // the very start.
    const QList<ChatMessage> messages { message(QStringLiteral("q"), MessageRole::user,
        QStringLiteral("1. one\n  # two\n#three\n> q\n- a\n+ b\n* c\n10.x\n####### seven"),
        "2026-03-01T01:03:00Z") };
    const QString md = ConversationExporter::render(
        conversation(), ExportFormat::markdown, messages, ExportOptions { true, false });
    EXPECT_TRUE(md.contains(
        QStringLiteral("\\1. one\n\\  # two\n#three\n\\> q\n\\- a\n\\+ b\n\\* c\n10.x\n####### seven\n")))
        << md.toStdString();
    Clock::setInstance(nullptr);
}

TEST(ConversationExporterText, EmptyConversationWritesHeadersOnly)
{
    Clock::setInstance(std::make_shared<ManualClock>(0));
    // The one message is a system message, so the exporter has to treat the conversation as empty
    // although the list is not.
    const QList<ChatMessage> onlySystem { message(
        QStringLiteral("s"), MessageRole::system, QStringLiteral("x"), "2026-03-01T01:03:00Z") };
    const Conversation c = conversation(QStringLiteral("T"));
    EXPECT_TRUE(ConversationExporter::render(c, ExportFormat::json, onlySystem)
                    .contains(QStringLiteral("\"message_count\": 0,\n    \"messages\": []")));
    // Without metadata or messages the title and one rule remain.
    EXPECT_EQ(
        ConversationExporter::render(c, ExportFormat::markdown, onlySystem, ExportOptions { true, false }),
        QStringLiteral("# T\n\n---\n"));
    // The title `T` is one column wide, so its underline is a single `=`. With metadata off, the
    // dashed line below the header is gone too.
    EXPECT_EQ(ConversationExporter::render(c, ExportFormat::text, onlySystem, ExportOptions { true, false }),
        QStringLiteral("T\n=\n"));
    Clock::setInstance(nullptr);
}

} // namespace

} // namespace conversation_exporter_test
