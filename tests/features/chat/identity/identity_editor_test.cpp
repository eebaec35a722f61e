/*
 * Exercises the identity editor on top of a real chat screen: nickname, avatar and group prompt
 * for the user, the AI of a single chat and a group member. A test opens a chat with openSingle()
 * or openGroup(), starts the editor with edit(), fetches the dialog with topDialog() and waits for
 * done on the shared Editing record. Results are then checked in the identity store, in the
 * conversation and memory stores and in the bubble headers on screen. The conversation and its
 * messages are stored before the screen is opened, and file choices are scripted before the upload
 * button is clicked.
 */
#include "features/chat/screen/chat_screen_fixture.h"

#include "core/files/file_transfer.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "features/chat/application/group_chat_service.h"
#include "features/chat/ui/bubble/bubble_layout.h"
#include "features/chat/ui/identity/avatar_circle.h"
#include "features/chat/ui/identity/identity_editor_dialog.h"
#include "settings/chat_identity_store.h"
#include "support/scripted_file_dialogs.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

namespace {

class IdentityEditorTest : public ChatScreenTest {
protected:
    // Both identities' editors still hold the stored avatar path, and neither shows a picture.
    void expectEditorsKeepTheirPathButShowNoPicture()
    {
        for (const QString& key : { QStringLiteral("user"), QStringLiteral("ai") }) {
            auto editing = edit(key);
            auto* dialog = topDialog<IdentityEditorDialog>();
            ASSERT_NE(dialog, nullptr);
            // The path must survive while the picture is missing: showing the default avatar is a
            // matter of display and does not clear the stored value.
            EXPECT_TRUE(dialog->avatarPath().has_value());
            EXPECT_FALSE(dialog->avatar()->showsPicture()) << key.toStdString();
            dialog->finish(ui::ModalLayer::Rejected);
            ASSERT_TRUE(waitUntil([&] { return editing->done; }));
            // Lets the closed dialog's pending work run before the next editor is opened and
            // looked up as the top layer.
            pumpEvents(std::chrono::milliseconds(10));
        }
    }

    // The two member ids differ in what their conversations offer as a name: openGroup() gives
    // north the title 小北 and leaves south without one.
    static inline const QString kNorth = QStringLiteral("member-north");
    static inline const QString kSouth = QStringLiteral("member-south");

    // Filled in by the coroutine in edit(). result tells whether something was saved or removed,
    // and done tells that the editor has returned, so a cancelled editor ends with false and true.
    struct Editing {
        bool result = false;
        bool done = false;
    };

    void SetUp() override
    {
        ChatScreenTest::SetUp();
        dialogs = std::make_shared<ScriptedFileDialogs>();
        // Replaces the process-wide file dialogs, so that an upload click takes its answer from
        // openAnswers instead of opening a native window.
        FileDialogs::setInstance(dialogs);
        conversations = await(container->readAsync(conversationStoreProvider));
        identities = await(container->readAsync(chatIdentityStoreProvider));
    }

    void TearDown() override
    {
        // The instance is global, so it is taken out again here; otherwise the next test would
        // inherit this one's script.
        FileDialogs::setInstance(nullptr);
        // The stores came from the container, so they are let go before the base class tears down.
        conversations.reset();
        identities.reset();
        ChatScreenTest::TearDown();
    }

    // A single chat with one question and one answer.
    void openSingle()
    {
        // The row is written under kConv, the conversation that the screen shows, before open()
        // reads it.
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("单聊"))));
        store({ message(1, MessageRole::user, QStringLiteral("你好")),
            message(2, MessageRole::assistant, QStringLiteral("你好呀")) });
        open();
    }

    // A group "周末群" of two members, the south member without a title, each having spoken once.
    void openGroup()
    {
        await(conversations->upsert(Conversation::create(kNorth, QStringLiteral("小北"))));
        await(conversations->upsert(Conversation::create(kSouth, QString())));
        await(conversations->upsert(
            Conversation::create(kConv, QStringLiteral("周末群"), true, { kNorth, kSouth })));
        store({ message(1, MessageRole::user, QStringLiteral("大家好")),
            spoken(2, kNorth, QStringLiteral("我是小北")), spoken(3, kSouth, QStringLiteral("我是南边的")) });
        open();
    }

    // An assistant message with a speaker id, which is what ties a bubble in a group to one
    // member.
    ChatMessage spoken(int i, const QString& speaker, const QString& content)
    {
        ChatMessage::CreateOptions options;
        // Padded to four digits, so 2 becomes "m0002", the form in which the tests look messages
        // up.
        options.id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        // One minute per index from a fixed start: message 2 lies 120,000 ms after it. Fixed times
        // keep the message order the same in every run.
        options.createdAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000 + qint64(i) * 60'000, Qt::UTC);
        options.speakerId = speaker;
        return ChatMessage::create(
            content, kConv, QStringLiteral("dev-test"), MessageRole::assistant, options);
    }

    // Opens the editor without blocking and hands back the record to wait on. The key is "user",
    // "ai" or "group:" followed by a member's conversation id.
    std::shared_ptr<Editing> edit(const QString& key)
    {
        auto out = std::make_shared<Editing>();
        // A coroutine lambda without captures, by need: captures would live in the closure, which
        // is gone once edit() returns while the coroutine is still suspended. Parameters are
        // copied into the coroutine frame instead.
        auto run = [](QWidget* context, di::ProviderContainer* c, QString key,
                       std::shared_ptr<Editing> out) -> QCoro::Task<void> {
            auto editing = showIdentityEditorDialog(context, kConv, c, key);
            out->result = co_await std::move(editing);
            // Set last, so whoever waits for done finds result already written.
            out->done = true;
        };
        run(screen, container.get(), key, out);
        return out;
    }

    // Polls until the top modal layer is of type D, since dialogs open from a coroutine and may
    // not be there yet. If the wait runs out or another kind of dialog is on top, the result is
    // null, which is why callers assert on it.
    template <class D> D* topDialog()
    {
        D* found = nullptr;
        waitUntil([&] {
            found = qobject_cast<D*>(ui::ModalLayer::top());
            return found != nullptr;
        });
        return found;
    }

    // The pointer refers into the bubble's own layout and is null if the row has no bubble. Ask
    // again after any change instead of keeping it, as the waiting conditions below do.
    const SpeakerHeader* headerOf(const QString& messageId)
    {
        // Brings pending layout up to date first, so the header reflects the current identities.
        screen->listView()->flushLayout();
        const BubbleLayout* bubble
            = screen->listView()->bubbleAt(screen->listModel()->rowOfMessage(messageId));
        return bubble ? &bubble->header() : nullptr;
    }

    QList<ImportantMemory> memoriesOf(const QString& id)
    {
        auto memories = await(container->readAsync(memoryStoreProvider));
        return await(memories->readAll(id));
    }

    // A picture of the user's, outside the app's data.
    QString writeImage(const QString& name)
    {
        // The ending of the name decides the format QImage::save() writes, so names need one that
        // Qt knows, such as .png.
        const QString path = pictures.filePath(name);
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor::fromRgb(0xF5, 0x9E, 0x0B));
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Shared with FileDialogs, so a test can queue answers here while the application code reads
    // them.
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<ChatIdentityStore> identities;
    // Removes the directory and the pictures in it when the fixture is destroyed.
    QTemporaryDir pictures;
};

TEST_F(IdentityEditorTest, UserNameShowsInTheBubbleAtOnce)
{
    openSingle();
    ASSERT_EQ(headerOf(QStringLiteral("m0001"))->label, QStringLiteral("用户"));
    auto editing = edit(QStringLiteral("user"));
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("设置我的昵称与头像"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("用户"));
    // The user has neither a group prompt nor a membership, so those two controls are not created
    // at all. The reset button does exist and is merely hidden while no avatar is set.
    EXPECT_EQ(dialog->promptField(), nullptr);
    EXPECT_EQ(dialog->removeButton(), nullptr);
    EXPECT_TRUE(dialog->resetAvatarButton()->isHidden());
    // The surrounding spaces check trimming: "  阿明 " has to be stored as 阿明.
    dialog->nameField()->setText(QStringLiteral("  阿明 "));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(editing->result);
    EXPECT_EQ(identities->getUser().name, QStringLiteral("阿明"));
    // Polled because the bubble picks up the new name through the event loop, after the editor has
    // returned.
    EXPECT_TRUE(
        waitUntil([&] { return headerOf(QStringLiteral("m0001"))->label == QStringLiteral("阿明"); }));
}

TEST_F(IdentityEditorTest, AiAvatarFromDiskAndBackToTheDefault)
{
    openSingle();
    // Seeds a prompt that this editor has no field for. Saving name and avatar must carry it over,
    // which the comparison of the whole profile below would otherwise catch.
    await(identities->saveAi(
        kConv, IdentityProfile { QStringLiteral("AI"), std::nullopt, QStringLiteral("旧的群聊人设") }));
    const QString picture = writeImage(QStringLiteral("avatar.png"));
    // Queued before the upload click, which consumes it as the chosen file.
    dialogs->openAnswers.push_back({ picture });

    auto editing = edit(QStringLiteral("ai"));
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("设置 AI 昵称与头像"));
    EXPECT_EQ(dialog->promptField(), nullptr);
    dialog->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->avatarPath().has_value(); }));
    EXPECT_EQ(*dialog->avatarPath(), picture);
    EXPECT_TRUE(dialog->avatar()->showsPicture());
    EXPECT_FALSE(dialog->resetAvatarButton()->isHidden());
    dialog->nameField()->setText(QStringLiteral("小助手"));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(editing->result);
    const IdentityProfile saved = identities->getAi(kConv);
    EXPECT_EQ(saved, (IdentityProfile { QStringLiteral("小助手"), picture, QStringLiteral("旧的群聊人设") }));
    EXPECT_TRUE(waitUntil([&] {
        const SpeakerHeader* h = headerOf(QStringLiteral("m0002"));
        // Name and avatar are tested together, so the wait ends once a single header shows both.
        return h->label == QStringLiteral("小助手") && h->avatarPath == picture;
    }));

    // Back to the default: the reset button goes with the path.
    editing = edit(QStringLiteral("ai"));
    dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    // Changes the dialog at once; the stored path is checked after the save that follows.
    dialog->resetAvatarButton()->click();
    EXPECT_TRUE(dialog->resetAvatarButton()->isHidden());
    EXPECT_FALSE(dialog->avatar()->showsPicture());
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_FALSE(identities->getAi(kConv).avatarPath.has_value());
    EXPECT_TRUE(waitUntil([&] { return !headerOf(QStringLiteral("m0002"))->avatarPath.has_value(); }));
}

TEST_F(IdentityEditorTest, CancelWritesNothing)
{
    openSingle();
    auto editing = edit(QStringLiteral("user"));
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText(QStringLiteral("不会保存"));
    // Closes the dialog as a cancel would, with an edited name still in the field.
    dialog->finish(ui::ModalLayer::Rejected);
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_FALSE(editing->result);
    EXPECT_EQ(identities->getUser().name, QStringLiteral("用户"));
}

TEST_F(IdentityEditorTest, BrokenAvatarFilesShowTheDefault)
{
    // Named like a picture but holding plain text, so the file exists and opens yet cannot be
    // decoded.
    const QString notAnImage = pictures.filePath(QStringLiteral("notes.png"));
    QFile file(notAnImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    // Marks the file as picked on this device. That leaves the unreadable content as the one
    // reason for not showing it.
    ASSERT_TRUE(await(retainPickedFile(notAnImage)));
    await(identities->saveUser(IdentityProfile { QStringLiteral("阿明"), notAnImage, {} }));
    // The second kind of failure: a path with no file behind it.
    await(identities->saveAi(
        kConv, IdentityProfile { QStringLiteral("小助手"), QStringLiteral("/nowhere/gone.png"), {} }));
    openSingle();
    // The bubbles lay out and keep their labels.
    EXPECT_EQ(headerOf(QStringLiteral("m0001"))->label, QStringLiteral("阿明"));
    EXPECT_EQ(headerOf(QStringLiteral("m0002"))->label, QStringLiteral("小助手"));
    grabToPng(root.get(), QStringLiteral("identity_broken_avatars_light"));

    expectEditorsKeepTheirPathButShowNoPicture();
}

TEST_F(IdentityEditorTest, AnAvatarNotPickedHereShowsTheDefault)
{
    // Identities may arrive with settings from elsewhere, naming any picture by any path.
    const QString picture = writeImage(QStringLiteral("theirs.png"));
    await(identities->saveUser(IdentityProfile { QStringLiteral("阿明"), picture, {} }));
    // The same path with one more slash in front, to check that a different spelling does not get
    // the picture shown either.
    await(identities->saveAi(
        kConv, IdentityProfile { QStringLiteral("小助手"), QStringLiteral("/") + picture, {} }));
    openSingle();
    expectEditorsKeepTheirPathButShowNoPicture();
}

TEST_F(IdentityEditorTest, MemberPromptStartsFromTheEffectivePromptAndEachNamedSaveAddsAMemory)
{
    openGroup();
    auto effective = container->get(effectiveGroupRolePromptProvider, kSouth);
    // Supplies the merged prompt directly, so the prefilled text does not depend on how the merge
    // is computed.
    effective->publish(QStringLiteral("合并后的群聊人设"));

    // Two rounds with the same nickname: the second save must add another memory and not recognise
    // the first, hence a list size equal to round.
    for (int round = 1; round <= 2; ++round) {
        auto editing = edit(QStringLiteral("group:") + kSouth);
        auto* dialog = topDialog<IdentityEditorDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), QStringLiteral("设置 AI 昵称与头像"));
        ASSERT_NE(dialog->promptField(), nullptr);
        // The field starts from the effective prompt, although the member has no prompt of its own
        // in the first round.
        EXPECT_EQ(dialog->promptField()->text(), QStringLiteral("合并后的群聊人设"));
        ASSERT_NE(dialog->removeButton(), nullptr);
        dialog->nameField()->setText(QStringLiteral("南南"));
        dialog->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return editing->done; }));
        EXPECT_TRUE(editing->result);
        // A fresh entry after the save: the stored prompt is the member's own now.
        effective = container->get(effectiveGroupRolePromptProvider, kSouth);
        effective->publish(QStringLiteral("合并后的群聊人设"));
        pumpEvents(std::chrono::milliseconds(10));
        const QList<ImportantMemory> points = memoriesOf(kSouth);
        ASSERT_EQ(points.size(), round);
        EXPECT_EQ(points[0].summary(), QStringLiteral("你在群聊「周末群」中的昵称为南南"));
        EXPECT_EQ(points[0].tags(), QStringList { QStringLiteral("群聊昵称") });
        EXPECT_DOUBLE_EQ(points[0].importance(), 0.8);
        EXPECT_EQ(points[0].scope(), QStringLiteral("personal"));
    }
    // The prompt was not typed by anyone: saving stored the prefilled text as the member's own.
    EXPECT_EQ(identities->getGroupMember(kSouth),
        (IdentityProfile { QStringLiteral("南南"), std::nullopt, QStringLiteral("合并后的群聊人设") }));
    // The south member has no title, so its header shows the group nickname.
    EXPECT_TRUE(
        waitUntil([&] { return headerOf(QStringLiteral("m0003"))->label == QStringLiteral("南南"); }));
}

TEST_F(IdentityEditorTest, EmptyMemberNameWritesNoMemoryAndAFailedLookupLeavesThePromptEmpty)
{
    openGroup();
    auto effective = container->get(effectiveGroupRolePromptProvider, kNorth);
    // Both branches leave the editor without a prompt: a pending lookup is made to fail, and one
    // that already has a value is overwritten with an empty string.
    if (!effective->hasValue())
        effective->fail(std::make_exception_ptr(std::runtime_error("merge failed")));
    else
        effective->publish(QString());
    auto editing = edit(QStringLiteral("group:") + kNorth);
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->promptField()->text().isEmpty());
    // Trims to nothing, so the profile is saved with an empty name and no nickname memory is
    // written. The prompt is trimmed as well but kept.
    dialog->nameField()->setText(QStringLiteral("   "));
    dialog->promptField()->setText(QStringLiteral(" 爱说冷笑话 "));
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_EQ(identities->getGroupMember(kNorth),
        (IdentityProfile { QString(), std::nullopt, QStringLiteral("爱说冷笑话") }));
    EXPECT_TRUE(memoriesOf(kNorth).isEmpty());
}

TEST_F(IdentityEditorTest, RemovingAMemberNeedsConfirmationAndKeepsItsMessages)
{
    openGroup();
    // A nickname that differs from the title 小北, so the confirmation text can show which of the
    // two it uses.
    await(identities->saveGroupMember(kNorth, IdentityProfile { QStringLiteral("北北"), std::nullopt, {} }));

    // Declined: nothing changes.
    auto editing = edit(QStringLiteral("group:") + kNorth);
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->removeButton()->click();
    auto* confirm = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title(), QStringLiteral("踢出群聊"));
    confirm->cancelButton()->click();
    // Declining the confirmation also ends the editor: its coroutine returns false without a
    // further click.
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_FALSE(editing->result);
    EXPECT_EQ(await(conversations->get(kConv))->memberIds(), (QStringList { kNorth, kSouth }));
    EXPECT_EQ(identities->getGroupMember(kNorth).name, QStringLiteral("北北"));
    pumpEvents(std::chrono::milliseconds(10));

    // Confirmed.
    editing = edit(QStringLiteral("group:") + kNorth);
    dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->removeButton()->click();
    confirm = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    bool sawText = false;
    // The sentence is searched for among all labels of the dialog. It names the member by the
    // group nickname 北北.
    for (const QLabel* l : confirm->findChildren<QLabel*>())
        sawText = sawText || l->text() == QStringLiteral("确定把「北北」踢出群聊吗？历史消息会保留。");
    EXPECT_TRUE(sawText);
    EXPECT_EQ(confirm->confirmButton()->text(), QStringLiteral("确认踢出"));
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
    EXPECT_TRUE(editing->result);
    EXPECT_EQ(await(conversations->get(kConv))->memberIds(), QStringList { kSouth });
    // Removal also resets the member's group identity, so the nickname saved above is back to the
    // default.
    EXPECT_EQ(identities->getGroupMember(kNorth), ChatIdentityStore::defaultGroupMember());
    // With no toast on screen this compares an empty string, so the check fails cleanly instead of
    // dereferencing null.
    EXPECT_EQ(
        AppToast::current() ? AppToast::current()->message() : QString(), QStringLiteral("已将成员踢出群聊"));
    // The member's message stays in the group.
    EXPECT_GE(screen->listModel()->rowOfMessage(QStringLiteral("m0002")), 0);
}

TEST_F(IdentityEditorTest, NoRemovalOfferedWhenTheGroupIsGone)
{
    // The screen of a group whose conversation row is missing.
    store({ message(1, MessageRole::user, QStringLiteral("大家好")) });
    open();
    auto editing = edit(QStringLiteral("group:") + kNorth);
    auto* dialog = topDialog<IdentityEditorDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->promptField(), nullptr);
    EXPECT_EQ(dialog->removeButton(), nullptr);
    dialog->finish(ui::ModalLayer::Rejected);
    ASSERT_TRUE(waitUntil([&] { return editing->done; }));
}

} // namespace

namespace {

// The editor of a group member with a picture, and of the user, in both palettes, for a look.
TEST_F(IdentityEditorTest, GrabsTheEditorInBothPalettes)
{
    openGroup();
    const QString picture = writeImage(QStringLiteral("member.png"));
    // Chosen in this editor on this device earlier.
    ASSERT_TRUE(await(retainPickedFile(picture)));
    await(identities->saveGroupMember(kNorth,
        IdentityProfile {
            QStringLiteral("北北"), picture, QStringLiteral("热情开朗的东北人，说话爱用俏皮话。") }));
    for (const bool dark : { false, true }) {
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        // Has the existing bubbles rebuilt after the palette switch, so the chat behind the dialog
        // matches it in the grab.
        screen->listView()->refreshBubbles();
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        for (const QString& key :
            { QStringLiteral("group:") + kNorth, QStringLiteral("user"), QStringLiteral("ai") }) {
            auto editing = edit(key);
            auto* dialog = topDialog<IdentityEditorDialog>();
            ASSERT_NE(dialog, nullptr);
            // Gives the dialog time to settle before it is captured.
            pumpEvents(std::chrono::milliseconds(20));
            // Any key other than "user" and "ai" is the member's, so the first grab is named
            // "identity_editor_member_light".
            const QString name = key == QStringLiteral("user") ? QStringLiteral("identity_editor_user")
                : key == QStringLiteral("ai")                  ? QStringLiteral("identity_editor_ai")
                                                               : QStringLiteral("identity_editor_member");
            EXPECT_TRUE(QFileInfo::exists(grabToPng(root.get(), name + suffix)));
            // Closed without saving, so all six grabs, three keys in two palettes, start from the
            // same stored identities.
            dialog->finish(ui::ModalLayer::Rejected);
            ASSERT_TRUE(waitUntil([&] { return editing->done; }));
            pumpEvents(std::chrono::milliseconds(20));
        }
    }
}

} // namespace
