/*
 * Exercises the editable copy of a conversation's behaviour settings and the label helpers beside
 * it. A stored record is turned into a draft by from(), the test edits the draft's plain fields,
 * and applyTo() folds it back into a record, where the bool picks between a group save and a
 * single-chat save. takeOver() covers the case where the store changes while a draft is open. The
 * label tests call free functions with boundary values and compare the exact Chinese text, so a
 * wording change must be made in both places.
 */
#include "features/conversation_settings/ui/behavior_draft.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// Starts from a fresh record for "c1" and lays the changes over it, so fields a test leaves unset
// hold the defaults of forNew().
ConversationSettings withChanges(const ConversationSettings::Changes& changes)
{
    return ConversationSettings::forNew(QStringLiteral("c1")).copyWith(changes);
}

// A fixed UTC instant handed to applyTo(), which lets a test compare updatedAt() exactly instead
// of against a moving clock.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

TEST(BehaviorDraft, StartsFromTheStoredRecord)
{
    ConversationSettings::Changes changes;
    changes.systemPrompt = QStringLiteral("你是猫");
    changes.temperature = 0.4;
    changes.thinkingEffort = 2;
    changes.model = QStringLiteral("  deepseek-chat ");
    changes.contextLimit = 128000;
    changes.maxOutputTokens = 16384;
    // Three shapes of member value: a string that itself holds JSON, a null, and a bare number.
    // The string is unescaped once into its inner JSON text, null becomes nullopt, and 7 is kept
    // as the text "7".
    changes.groupAiFonts = QStringLiteral(R"({"m1":"{\"family\":\"custom_a\"}","m2":null,"m3":7})");
    changes.groupRounds = 4;
    const BehaviorDraft draft = BehaviorDraft::from(withChanges(changes), { "m2", "m4" });
    EXPECT_EQ(draft.prompt, "你是猫");
    EXPECT_DOUBLE_EQ(draft.temperature, 0.4);
    EXPECT_EQ(draft.thinkingEffort, 2);
    // The stored name has blanks on both sides; from() trims them.
    EXPECT_EQ(draft.model, "deepseek-chat");
    EXPECT_EQ(draft.contextLimit, 128000);
    EXPECT_EQ(draft.maxOutputTokens, 16384);
    EXPECT_EQ(draft.groupRounds, 4);
    EXPECT_EQ(draft.memberFont("m1"), QStringLiteral(R"({"family":"custom_a"})"));
    EXPECT_EQ(draft.memberFont("m2"), std::nullopt);
    EXPECT_EQ(draft.memberFont("m3"), QStringLiteral("7"));
    // The stored object names m1, m2 and m3 and the member list names m2 and m4. m2 is in both and
    // gets a single entry, and m4, which has no stored font, is appended last: 3 + 1 = 4.
    ASSERT_EQ(draft.memberFonts.size(), 4);
    EXPECT_EQ(draft.memberFonts.last().first, "m4");
}

TEST(BehaviorDraft, UnreadableMemberFontsAndRoundsStartSafe)
{
    // A JSON array, text that is not JSON, and a JSON string: none is an object keyed by member,
    // so the stored fonts are dropped and the entry for m1 comes from the member list alone.
    for (const QString& stored :
        { QStringLiteral("[1,2]"), QStringLiteral("not json"), QStringLiteral("\"x\"") }) {
        ConversationSettings::Changes changes;
        changes.groupAiFonts = stored;
        changes.groupRounds = 0;
        const BehaviorDraft draft = BehaviorDraft::from(withChanges(changes), { "m1" });
        ASSERT_EQ(draft.memberFonts.size(), 1) << stored.toStdString();
        EXPECT_EQ(draft.memberFonts.first().second, std::nullopt);
        // Zero stored rounds are raised to 1, the smallest count the draft starts with here.
        EXPECT_EQ(draft.groupRounds, 1);
        // The next group save writes a well-formed object.
        EXPECT_EQ(*draft.applyTo(withChanges(changes), true, kNow).groupAiFonts(), R"({"m1":null})");
    }
}

TEST(BehaviorDraft, ASingleSaveClearsEmptiesAndMemberFontsButKeepsRounds)
{
    ConversationSettings::Changes stored;
    stored.systemPrompt = QStringLiteral("旧的");
    stored.model = QStringLiteral("deepseek-chat");
    stored.contextLimit = 64000;
    stored.maxOutputTokens = 4096;
    stored.aiFont = QStringLiteral("{}");
    stored.groupAiFonts = QStringLiteral("{}");
    stored.groupRounds = 3;
    stored.memoryCode = QStringLiteral("ABC");
    stored.compressionThreshold = 0.6;
    const ConversationSettings given = withChanges(stored);
    // No member ids are passed and the stored font object is empty, so the draft has no member
    // fonts. That is why the group save at the end writes "{}".
    BehaviorDraft draft = BehaviorDraft::from(given, {});
    draft.prompt = QStringLiteral("   ");
    draft.model.clear();
    draft.contextLimit.reset();
    draft.maxOutputTokens.reset();
    draft.aiFont.reset();
    draft.userFont = QStringLiteral(R"({"family":"f","path":"p","label":"l"})");
    draft.groupRounds = 5;

    // With false, a blank prompt, an empty model and reset optionals are saved as nullopt rather
    // than as empty values, and the member fonts are cleared.
    const ConversationSettings saved = draft.applyTo(given, false, kNow);
    EXPECT_EQ(saved.systemPrompt(), std::nullopt);
    EXPECT_EQ(saved.model(), std::nullopt);
    EXPECT_EQ(saved.contextLimit(), std::nullopt);
    EXPECT_EQ(saved.maxOutputTokens(), std::nullopt);
    EXPECT_EQ(saved.aiFont(), std::nullopt);
    EXPECT_EQ(saved.userFont(), draft.userFont);
    EXPECT_EQ(saved.groupAiFonts(), std::nullopt);
    // The draft says 5, but a single save leaves the stored 3 alone; the group save below does
    // write 5.
    EXPECT_EQ(saved.groupRounds(), 3);
    EXPECT_EQ(saved.updatedAt(), kNow);
    // The draft was not given a memory code or threshold by this test, so both must come through
    // from the record passed to applyTo().
    EXPECT_EQ(saved.memoryCode(), QStringLiteral("ABC"));
    EXPECT_DOUBLE_EQ(saved.compressionThreshold(), 0.6);

    draft.prompt = QStringLiteral("  新的 \n");
    const ConversationSettings group = draft.applyTo(given, true, kNow);
    EXPECT_EQ(group.systemPrompt(), QStringLiteral("新的"));
    EXPECT_EQ(group.groupRounds(), 5);
    EXPECT_EQ(group.groupAiFonts(), QStringLiteral("{}"));
}

TEST(BehaviorDraft, TakesOverOnlyWhatChangedInTheStore)
{
    const ConversationSettings before = ConversationSettings::forNew(QStringLiteral("c1"));
    BehaviorDraft draft = BehaviorDraft::from(before, {});
    draft.prompt = QStringLiteral("正在写");
    draft.temperature = 1.7;
    draft.userFont = QStringLiteral("{}");
    draft.groupRounds = 4;
    ConversationSettings::Changes changes;
    changes.thinkingEffort = 0;
    changes.model = QStringLiteral("deepseek-reasoner");
    changes.aiFont = QStringLiteral("{\"family\":\"x\"}");
    changes.groupRounds = 1;
    // takeOver() compares the two records field by field. Prompt, temperature and user font are
    // the same in both, so the unsaved edits stay, while effort and model differ and replace the
    // draft's values.
    draft.takeOver(before, before.copyWith(changes));
    EXPECT_EQ(draft.prompt, "正在写");
    EXPECT_DOUBLE_EQ(draft.temperature, 1.7);
    EXPECT_EQ(draft.thinkingEffort, 0);
    EXPECT_EQ(draft.model, "deepseek-reasoner");
    // The later record carries a new aiFont, yet the draft keeps its own value: this field does
    // not follow the store. The draft's 4 rounds stay as well, although the later record was given
    // 1.
    EXPECT_EQ(draft.aiFont, std::nullopt);
    EXPECT_EQ(draft.userFont, QStringLiteral("{}"));
    EXPECT_EQ(draft.groupRounds, 4);
}

TEST(BehaviorLabels, TemperatureBands)
{
    // The values sit on both sides of the band edges. In doubles 0.1 + 0.2 is 0.30000000000000004,
    // so a plain comparison with 0.3 would push it into the second band; the lookup has to
    // tolerate that rounding.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "严谨 / 确定性（适合代码、数学、精确指令）" },
        { 0.1 + 0.2, "严谨 / 确定性（适合代码、数学、精确指令）" },
        { 0.4, "平衡（适合日常问答）" },
        { 0.7, "平衡（适合日常问答）" },
        { 0.8, "发散 / 有创造性（适合头脑风暴、写作）" },
        { 1.3, "发散 / 有创造性（适合头脑风暴、写作）" },
        { 1.4, "高随机性（适合创意探索，但可能偏离规范）" },
        { 2.0, "高随机性（适合创意探索，但可能偏离规范）" },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(behaviorTemperatureDescription(value), QString::fromUtf8(expected)) << value;
}

// Levels outside the range take the nearest end: -3 gives the lowest label and 9 the highest, with
// no lookup outside the labels.
TEST(BehaviorLabels, EffortIsClamped)
{
    EXPECT_EQ(behaviorEffortLabel(-3), "低（更快更省）");
    EXPECT_EQ(behaviorEffortLabel(1), "标准（默认）");
    EXPECT_EQ(behaviorEffortLabel(9), "极限（最难问题）");
}

TEST(BehaviorLabels, EffectivePromptNote)
{
    EXPECT_EQ(behaviorEffectivePromptNote(QStringLiteral(" 我的 "), QStringLiteral("全局")),
        "当前生效：本会话专用角色提示词（覆盖全局默认）");
    // A conversation prompt made of blanks counts as unset, so the global one is shown.
    EXPECT_EQ(behaviorEffectivePromptNote(QStringLiteral("  "), QStringLiteral("全局")),
        "当前生效：全局默认角色提示词「全局」");
    // The quoted global prompt is cut to 60 characters: 61 give 60 plus an ellipsis, while exactly
    // 60 are shown whole without one.
    const QString longPrompt = QString(61, QChar(u'长'));
    EXPECT_EQ(behaviorEffectivePromptNote({}, longPrompt),
        QStringLiteral("当前生效：全局默认角色提示词「") + QString(60, QChar(u'长')) + QStringLiteral("…」"));
    EXPECT_EQ(behaviorEffectivePromptNote({}, QString(60, QChar(u'长'))),
        QStringLiteral("当前生效：全局默认角色提示词「") + QString(60, QChar(u'长')) + QStringLiteral("」"));
    EXPECT_EQ(behaviorEffectivePromptNote({}, {}),
        "当前生效：未设置角色提示词，模型使用默认人格。可在「全局设置 → 默认角色提示词」统一设置。");
}

// A family is returned just for a JSON object whose "family" is a string. A missing or empty
// record, a bare font name, a numeric family and an array give nullopt, so a damaged record reads
// like one with no font set.
TEST(BehaviorLabels, FontFamilyOfAStoredRecord)
{
    EXPECT_EQ(behaviorFontFamily(QStringLiteral(R"({"family":"custom_a","path":"p","label":"A"})")),
        QStringLiteral("custom_a"));
    EXPECT_EQ(behaviorFontFamily(std::nullopt), std::nullopt);
    EXPECT_EQ(behaviorFontFamily(QString()), std::nullopt);
    EXPECT_EQ(behaviorFontFamily(QStringLiteral("custom_a")), std::nullopt);
    EXPECT_EQ(behaviorFontFamily(QStringLiteral(R"({"family":3})")), std::nullopt);
    EXPECT_EQ(behaviorFontFamily(QStringLiteral("[]")), std::nullopt);
}

} // namespace
