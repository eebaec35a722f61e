/*
 * Runs the manual anchor sheet inside a real widget tree and checks what it reports for marked
 * passages, rejected input and dismissal. The fixture builds a root widget as overlay host and
 * starts a coroutine that awaits the sheet. Tests then select preview text, fill the two fields
 * and finish or close the sheet, reading its messages from the snack bar. The coroutine stores its
 * result in `outcome`, so a test must open the sheet first and wait for `outcome` before reading
 * anchors.
 */
#include "features/import/ui/manual_anchor_sheet.h"
#include "support/qt_helpers.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/overlay_host.h"
#include "ui/page_layer.h"
#include "ui/sheet_header.h"
#include "ui/text_area.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace {

// Mixes two layouts on purpose: the AI message has its head on the line above, while the last
// human message shares a line with its head.
const QString kLog = QStringLiteral("聊天记录导出\n\n"
                                    "【我】[2026-11-19 19:44]\n"
                                    "帮我想一个周末去处。\n\n"
                                    "【AI】[2026-11-19 19:44]\n"
                                    "(*突然停住*) 你好呀，去城郊爬山怎么样？\n\n"
                                    "我: 19:46 好主意，还有别的吗？\n");

class ManualAnchorSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        ui::markOverlayHost(root.get());
        usePalette(AppPalette::light());
        root->show();
    }
    void TearDown() override
    {
        AppToast::dismissCurrent();
        root.reset();
        // A null receiver flushes pending deleteLater() calls for all objects, so no widget from
        // this test lingers into the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void usePalette(const AppPalette& palette)
    {
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    // Opens the sheet; `outcome` is set when it closes.
    ManualAnchorSheet* open(const QString& text)
    {
        task.emplace(run(text));
        ManualAnchorSheet* sheet = nullptr;
        // If the wait runs out, sheet is still null, which is why callers assert on the result.
        waitUntil([&] { return (sheet = root->findChild<ManualAnchorSheet*>()) != nullptr; });
        return sheet;
    }
    // Takes the text by value so the coroutine frame owns it across the suspension; a reference
    // could outlive the caller's string.
    QCoro::Task<void> run(QString text)
    {
        outcome = co_await showManualAnchorSheet(root.get(), std::move(text));
    }

    static void select(ManualAnchorSheet* sheet, const QString& part)
    {
        // String index and cursor position both count UTF-16 units, with a newline as one, so the
        // index serves directly as a position. For "\n\n" in kLog, at is 6 and the selection spans
        // 6 to 8.
        const qsizetype at = sheet->previewText().indexOf(part);
        ASSERT_GE(at, 0);
        QTextCursor cursor = sheet->preview()->textCursor();
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + part.size()), QTextCursor::KeepAnchor);
        sheet->preview()->setTextCursor(cursor);
    }
    static QString snackBar(ManualAnchorSheet* sheet)
    {
        // The newest bar is the last child; earlier ones are on their way out.
        const auto bars = sheet->findChildren<AppToast*>(QStringLiteral("AppSnackBar"));
        return bars.isEmpty() ? QString() : bars.last()->message();
    }

    std::unique_ptr<QWidget> root;
    std::optional<QCoro::Task<void>> task;
    // The outer optional is empty while the sheet is open; the inner one is empty when it closed
    // without anchors.
    std::optional<std::optional<ManualAnchors>> outcome;
};

} // namespace

TEST_F(ManualAnchorSheetTest, MarksTwoPassagesAndReturnsTheirHeads)
{
    ManualAnchorSheet* sheet = open(kLog);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->preview()->toPlainText(), kLog);

    // Nothing selected: the fields stay empty and the page says why.
    sheet->fillAi();
    EXPECT_EQ(snackBar(sheet), QStringLiteral("请先在上方文字里拖选一段"));
    EXPECT_TRUE(sheet->aiField()->text().isEmpty());

    select(sheet, QStringLiteral("(*突然停住*) 你好呀"));
    sheet->fillAi();
    EXPECT_EQ(sheet->aiField()->text(), QStringLiteral("(*突然停住*) 你好呀"));
    select(sheet, QStringLiteral("\n\n"));
    sheet->fillHuman();
    EXPECT_TRUE(sheet->humanField()->text().isEmpty()); // a selection of blanks counts as none

    // A passage that is not in the preview keeps the page open.
    sheet->humanField()->setText(QStringLiteral("这句话不在原文里"));
    sheet->finish();
    EXPECT_EQ(
        snackBar(sheet), QStringLiteral("两段都要标注，且文字必须能在上方原文里找到（可直接粘贴原文片段）"));
    EXPECT_FALSE(outcome.has_value());

    grabToPng(root.get(), QStringLiteral("manual_anchor_sheet_light"));
    usePalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("manual_anchor_sheet_dark"));
    usePalette(AppPalette::light());

    // The padding must be trimmed: the sample comes back without the leading space and trailing
    // newline.
    sheet->humanField()->setText(QStringLiteral(" 好主意，还有别的吗？\n"));
    sheet->finish();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value());
    const ManualAnchors& anchors = **outcome;
    EXPECT_EQ(anchors.aiSample, QStringLiteral("(*突然停住*) 你好呀"));
    EXPECT_EQ(anchors.aiHead, QStringLiteral("【AI】[2026-11-19 19:44]"));
    EXPECT_EQ(anchors.humanSample, QStringLiteral("好主意，还有别的吗？"));
    EXPECT_EQ(anchors.humanHead, QStringLiteral("我: 19:46"));
    EXPECT_EQ(anchors.rawText, kLog);
}

TEST_F(ManualAnchorSheetTest, ShowsTheFirstTenThousandCharactersAndClosesWithoutAResult)
{
    QString text = kLog;
    // Grows in steps of 9 characters to at least 25000, so the line appended afterwards lies well
    // past the 10000 shown.
    while (text.size() < 25000)
        text += QStringLiteral("填充的一行文字。\n");
    text += QStringLiteral("AI：藏在后面的话\n");
    ManualAnchorSheet* sheet = open(text);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->previewText(), text.left(10000));
    EXPECT_EQ(sheet->preview()->toPlainText().size(), 10000);

    sheet->copyPreview();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.left(10000));
    EXPECT_EQ(snackBar(sheet), QStringLiteral("已复制全部文字，可粘贴到下方输入框"));

    // A passage beyond the preview is not found.
    sheet->aiField()->setText(QStringLiteral("藏在后面的话"));
    // This passage is in the preview, so only the AI passage can keep the sheet open.
    sheet->humanField()->setText(QStringLiteral("帮我想一个周末去处。"));
    sheet->finish();
    EXPECT_FALSE(outcome.has_value());

    auto* header = root->findChild<ui::SheetHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->title(), QStringLiteral("手动标注角色"));
    Q_EMIT header->closeRequested();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(ManualAnchorSheetTest, LeavesNoEditorBehindWhenDeleted)
{
    // Counts text editors that have no parent; comparing before and after ignores any that already
    // existed.
    auto orphans = [] {
        int count = 0;
        for (QWidget* widget : QApplication::allWidgets())
            count += qobject_cast<QPlainTextEdit*>(widget) && !widget->parent();
        return count;
    };
    const int before = orphans();
    // The sheet is never shown or given a parent, so its destructor alone has to release the
    // editors it created.
    delete new ManualAnchorSheet(kLog);
    EXPECT_EQ(orphans(), before);
}
