/*
 * Sends sample conversations through ConversationExporter or renderBatchExport, reads the output
 * back with DeepSeekJsonImporter and compares the result with the input. The helpers build one
 * conversation and a list of awkward messages, and expectSameMessages does the field-by-field
 * comparison for both tests. The suite runs once for a single chat and once for a group, the
 * parameter choosing both the data and the format. A manual clock is installed before each test
 * and removed after it.
 */
#include "base/clock.h"
#include "export/batch_export.h"
#include "export/conversation_exporter.h"
#include "import/deepseek_json_importer.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <memory>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace export_round_trip_test {

namespace {

// Takes ISO text with optional milliseconds; the trailing Z marks it as UTC, so the result doesn't
// depend on the machine's time zone.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// Member ids are filled in for a group only. The default title mixes quotes, angle brackets and
// Chinese text, so it goes through JSON escaping too.
Conversation conversation(bool group, const QString& id = QStringLiteral("conv-rt"),
    const QString& title = QStringLiteral("往返 \"测试\" <一>"))
{
    return Conversation(Conversation::Fields { .id = id,
        .title = title,
        .createdAt = utc("2026-03-01T01:02:03.004Z"),
        .updatedAt = utc("2026-03-02T01:05:00.000Z"),
        .isGroup = group,
        .memberIds
        = group ? QStringList { QStringLiteral("member-1"), QStringLiteral("member-2") } : QStringList {} });
}

// Each message carries two attachments: one with every field set, including a local path, and one
// with just a type and a location. That covers both full and absent optional fields.
ChatMessage message(const QString& id, MessageRole role, const QString& content, const char* created,
    std::optional<QString> speakerName = std::nullopt, std::optional<QString> speakerId = std::nullopt,
    bool deleted = false)
{
    return ChatMessage(ChatMessage::Fields { .id = id,
        .conversationId = QStringLiteral("conv-rt"),
        .role = role,
        .content = content,
        .attachments
        = { MessageAttachment(QStringLiteral("image"), QStringLiteral("/tmp/a.png"), QStringLiteral("a.png"),
                QStringLiteral("image/png"), QStringLiteral("/tmp/a.png")),
            MessageAttachment(QStringLiteral("file"), QStringLiteral("file-7")) },
        .createdAt = utc(created),
        .updatedAt = utc(created),
        .deviceId = QStringLiteral("dev-a"),
        .deleted = deleted,
        .speakerName = speakerName,
        .speakerId = speakerId });
}

// Messages as the chat engine stores them: reasoning at the head between its tags, citations,
// group replies with their speaker, text that JSON must escape, times with milliseconds.
QList<ChatMessage> messages()
{
    // Six messages, among them a system message and a deleted one. a-2 has a speaker name with an
    // empty id, and u-2 has a name of three spaces.
    return {
        message(QStringLiteral("u-1"), MessageRole::user,
            QStringLiteral("第一行\n\"引号\" \\ 反斜杠\t制表 😀"), "2026-03-01T01:03:00.123Z"),
        message(QStringLiteral("a-1"), MessageRole::assistant,
            QStringLiteral("<thinking>\n先想一想\n\n再想一想\n</thinking>\n答案 & <b>粗体</b>\n"
                           "<citations_b64>W3sidGl0bGUiOiJ4In1d</citations_b64>"),
            "2026-03-01T01:04:00.999Z", QStringLiteral("小明"), QStringLiteral("member-1")),
        message(
            QStringLiteral("s-1"), MessageRole::system, QStringLiteral("系统提示"), "2026-03-01T01:05:00Z"),
        message(QStringLiteral("d-1"), MessageRole::user, QStringLiteral("已删除"), "2026-03-01T01:06:00Z",
            std::nullopt, std::nullopt, true),
        message(QStringLiteral("a-2"), MessageRole::assistant, QStringLiteral("〈小红〉只有回答"),
            "2026-03-01T01:07:00Z", QStringLiteral("小红"), QString()),
        message(QStringLiteral("u-2"), MessageRole::user, QStringLiteral("# 不是标题\n> 不是引用"),
            "2026-03-01T01:08:00.500Z", QStringLiteral("   "), QStringLiteral("me")),
    };
}

class ExportRoundTripTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Fixes the current time, so nothing read from Clock during an export varies between runs.
        Clock::setInstance(std::make_shared<ManualClock>(utc("2026-03-03T02:00:00Z").toMSecsSinceEpoch()));
    }
    // The clock is set through a static call, so it would otherwise stay in place for later tests.
    void TearDown() override { Clock::setInstance(nullptr); }

    // What the importer reads back must be what was exported.
    static void expectSameMessages(const QList<ChatMessage>& exported, const QList<ChatMessage>& imported)
    {
        // The sizes must match before the loop indexes both lists. A failed ASSERT leaves just
        // this helper; the calling test goes on.
        ASSERT_EQ(imported.size(), exported.size());
        for (qsizetype i = 0; i < exported.size(); ++i) {
            const ChatMessage& out = exported[i];
            const ChatMessage& in = imported[i];
            SCOPED_TRACE(out.id().toStdString());
            EXPECT_EQ(in.id(), out.id());
            EXPECT_EQ(in.role(), out.role());
            EXPECT_EQ(in.content(), out.content());
            EXPECT_EQ(ConversationExporter::extractThinking(in.content()),
                ConversationExporter::extractThinking(out.content()));
            EXPECT_EQ(in.createdAt().toMSecsSinceEpoch(), out.createdAt().toMSecsSinceEpoch());
            // A blank speaker name is not written, so none comes back.
            const bool named = out.speakerName() && !out.speakerName()->trimmed().isEmpty();
            // For u-2 the name trims to nothing, so nullopt is expected; for a-1 the name itself
            // is.
            EXPECT_EQ(in.speakerName(), named ? out.speakerName() : std::nullopt);
            // Unlike the name, the id is compared as it stands: an absent id and an empty one are
            // different optionals.
            EXPECT_EQ(in.speakerId(), out.speakerId());
            // Everything an attachment of the file says, but no path on this device.
            ASSERT_EQ(in.attachments().size(), out.attachments().size());
            for (qsizetype a = 0; a < out.attachments().size(); ++a) {
                EXPECT_EQ(in.attachments()[a].type(), out.attachments()[a].type());
                EXPECT_EQ(in.attachments()[a].location(), out.attachments()[a].location());
                EXPECT_EQ(in.attachments()[a].fileName(), out.attachments()[a].fileName());
                EXPECT_EQ(in.attachments()[a].mimeType(), out.attachments()[a].mimeType());
                // The first sample attachment does have a local path before export, so this shows
                // that it is dropped while the location above survives.
                EXPECT_FALSE(in.attachments()[a].localPath());
            }
        }
    }
};

TEST_P(ExportRoundTripTest, AnExportedConversationReadsBackTheSame)
{
    const bool group = GetParam();
    const Conversation c = conversation(group);
    const QList<ChatMessage> all = messages();
    const QList<ChatMessage> exported = ConversationExporter::exportable(all);
    // Four of the six sample messages are left after filtering.
    ASSERT_EQ(exported.size(), 4);

    // Rendering gets the unfiltered list, so the comparison below holds only if render leaves out
    // the same messages as exportable.
    const QString text
        = ConversationExporter::render(c, group ? ExportFormat::teamJson : ExportFormat::json, all);
    const DeepSeekImportResult result = DeepSeekJsonImporter().parse(text, group);
    EXPECT_EQ(result.conversationId, c.id());
    EXPECT_EQ(result.title, std::optional<QString>(c.title()));
    EXPECT_EQ(result.isGroup, group);
    EXPECT_EQ(result.memberIds, c.memberIds());
    expectSameMessages(exported, result.messages);
}

TEST_P(ExportRoundTripTest, EveryConversationOfABatchFileReadsBack)
{
    const bool group = GetParam();
    const Conversation c = conversation(group);
    const QList<ChatMessage> all = messages();
    const Conversation other = conversation(group, QStringLiteral("conv-rt-2"), QStringLiteral("第二个"));
    QList<ChatMessage> others;
    // The copies get ids such as u-1-2 and the other conversation's id, so a mix-up between the
    // two conversations shows.
    for (const ChatMessage& m : all)
        others.append(m.copyWith({ .id = m.id() + QStringLiteral("-2"), .conversationId = other.id() }));
    const QByteArray bytes = renderBatchExport({ c, other }, { { c.id(), all }, { other.id(), others } });
    const QList<DeepSeekImportResult> results = DeepSeekJsonImporter().parseAllUtf8(bytes, group);
    // One result per conversation, in the order they were passed to the export.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].conversationId, c.id());
    EXPECT_EQ(results[0].title, std::optional<QString>(c.title()));
    expectSameMessages(ConversationExporter::exportable(all), results[0].messages);
    EXPECT_EQ(results[1].conversationId, other.id());
    EXPECT_EQ(results[1].title, std::optional<QString>(other.title()));
    EXPECT_EQ(results[1].isGroup, group);
    expectSameMessages(ConversationExporter::exportable(others), results[1].messages);
}

// Bool() yields false and true; the lambda turns them into the readable test name suffixes json
// and teamJson.
INSTANTIATE_TEST_SUITE_P(SingleAndGroup, ExportRoundTripTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "teamJson" : "json"; });

} // namespace

} // namespace export_round_trip_test
