/*
 * Drives the modal overlays (sheets, dialogs, menus) inside a real test window and checks how they
 * open, take input and close. The tests open an overlay from the fixture's page, send keys,
 * presses or drags to it, then read its finished state, its answer or the focus. Closing and
 * deleting are separate steps: an overlay first reports itself finished, and flushDeletes() then
 * removes it. The ask() and choose() tests must act on ModalLayer::top() before they await the
 * answer, because that input is what settles it.
 */
#include "kit_fixture.h"
#include "support/qt_helpers.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/popup_menu.h"
#include "ui/progress_dialog.h"
#include "ui/sheet_header.h"
#include "ui/text_edit_dialog.h"
#include "ui/text_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace {

using namespace std::chrono_literals;

class OverlayTest : public KitTest {
protected:
    // A sheet body with a header, so the header's close button and drag work too.
    static QWidget* sheetContent()
    {
        // Built without a parent, as both the body and its layout are handed straight to
        // BottomSheet::open() by the callers.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new ui::SheetHeader(QStringLiteral("会话设置")));
        column->addWidget(new ui::TextField(QStringLiteral("名称")));
        column->addWidget(new ui::Button(QStringLiteral("保存")));
        column->addStretch(1);
        return content;
    }

    static void key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A null target means the widget that has the focus at this moment, so the same call
        // follows the focus from one overlay to the next.
        QTest::keyClick(target ? target : QApplication::focusWidget(), Qt::Key(key), modifiers);
    }
};

// A page that rebuilds itself can delete the widget that held the focus; Escape then reaches
// the window rather than the overlay, and must still close the overlay on top (once).
TEST_F(OverlayTest, EscapeClosesTheTopOverlayAfterItsFocusedWidgetWasRebuilt)
{
    // QPointer turns null when the sheet is deleted, so the checks below can ask about a sheet
    // that may already be gone.
    QPointer<ui::BottomSheet> lower = ui::BottomSheet::open(page, sheetContent(), {});
    QPointer<ui::BottomSheet> upper = ui::BottomSheet::open(page, sheetContent(), {});
    auto* field = upper->content()->findChild<ui::TextField*>();
    ASSERT_TRUE(field);
    field->setFocus(Qt::TabFocusReason);
    delete field;
    // Lets the focus settle after the deletion before the test looks up where it went.
    QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    // If the focus has left the upper sheet, or nothing has it, the key goes to the window itself.
    // That is the route on which the overlay does not see Escape first.
    key(focused && upper->isAncestorOf(focused) ? focused : root.get(), Qt::Key_Escape);
    // A sheet that is finished but still alive and one already deleted both count as closed.
    EXPECT_TRUE(!upper || upper->isFinished());
    EXPECT_TRUE(lower && !lower->isFinished()) << "one Escape closes one overlay";
}

TEST_F(OverlayTest, ASheetOpensAtItsFractionAndDragsWithinItsRange)
{
    QPointer<ui::BottomSheet> sheet
        = ui::BottomSheet::open(page, sheetContent(), { .initial = 0.8, .min = 0.25, .max = 0.95 });
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->geometry(), pageLayer->rect());
    // The window is 720 px high, so a fraction of 0.8 gives a panel of 576 px.
    EXPECT_EQ(sheet->panel()->height(), int(720 * 0.8));
    // QRect::bottom() is the last row inside the rectangle, so a panel resting on the edge of a
    // 720 px window ends at 719.
    EXPECT_EQ(sheet->panel()->geometry().bottom(), 719);

    QWidget* handle = sheet->dragHandle();
    const QPointF grip(handle->width() / 2.0, 10);
    drag(handle, grip, { 0, -72 }); // up by a tenth of the window
    EXPECT_NEAR(sheet->fraction(), 0.9, 1e-9);
    // 300 px would add about 0.42 and reach 1.32, so the result shows the cap at max.
    drag(handle, grip, { 0, -300 });
    EXPECT_NEAR(sheet->fraction(), 0.95, 1e-9);
    // 216 px is 0.3 of the window: 0.95 - 0.3 = 0.65. The start is the capped value, not the
    // overshoot of the drag before it.
    drag(handle, grip, { 0, 216 });
    EXPECT_NEAR(sheet->fraction(), 0.65, 1e-9);
    EXPECT_FALSE(sheet->isFinished());
}

TEST_F(OverlayTest, DraggedDownToItsMinimumTheSheetCloses)
{
    QPointer<ui::BottomSheet> sheet
        = ui::BottomSheet::open(page, sheetContent(), { .initial = 0.75, .min = 0.25, .max = 0.9 });
    // The value -1 is no dialog result here, so it would show that the finished signal did not
    // arrive.
    int result = -1;
    QObject::connect(sheet, &ui::ModalLayer::finished, [&](int r) { result = r; });
    // The header drags the sheet as well as the handle does.
    auto* header = sheet->content()->findChild<ui::SheetHeader*>();
    // 400 px is about 0.56 of the window, which would take the sheet from 0.75 to 0.19, below its
    // minimum of 0.25. That closes it instead of holding it at the minimum.
    drag(header, { 60, 20 }, { 0, 400 });
    EXPECT_EQ(result, ui::ModalLayer::Rejected);
    // The finished signal comes before the deletion; the pointer turns null once the pending
    // deletes have run.
    flushDeletes();
    EXPECT_FALSE(sheet);
}

TEST_F(OverlayTest, EscapeClosesOnlyWhereTheOverlayAllowsIt)
{
    struct Case {
        const char* what;
        bool escapeCloses;
    };
    for (const Case& c : { Case { "sheet", true }, Case { "locked sheet", false } }) {
        QPointer<ui::BottomSheet> sheet
            = ui::BottomSheet::open(page, sheetContent(), { .closeOnEscape = c.escapeCloses });
        key(nullptr, Qt::Key_Escape);
        flushDeletes();
        // After the flush the pointer is null exactly when Escape closed the sheet, so one
        // comparison serves both cases.
        EXPECT_EQ(sheet.isNull(), c.escapeCloses) << c.what;
        if (sheet) {
            // The locked sheet is still open and has to be closed from code, or it would lie under
            // the overlays opened next.
            sheet->close();
            flushDeletes();
        }
    }
    // Escape with a modifier is not a close request.
    QPointer<ui::BottomSheet> sheet = ui::BottomSheet::open(page, sheetContent());
    key(nullptr, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(sheet->isFinished());
    key(nullptr, Qt::Key_Escape);
    EXPECT_TRUE(!sheet || sheet->isFinished());

    auto* progress = ui::ProgressDialog::open(page, QStringLiteral("正在整理记忆点…"));
    key(nullptr, Qt::Key_Escape);
    // Neither Escape nor a press near the corner, outside the dialog's card, may end a progress
    // dialog; the close() call below does.
    mouse(progress, QEvent::MouseButtonPress, { 5, 5 });
    EXPECT_FALSE(progress->isFinished());
    progress->close();
    EXPECT_TRUE(progress->isFinished());
}

TEST_F(OverlayTest, TheHeaderButtonAndTheDimAreaCloseTheSheet)
{
    QPointer<ui::BottomSheet> sheet = ui::BottomSheet::open(page, sheetContent(), { .initial = 0.5 });
    // At half height the panel starts at y = 360, so y = 100 is in the dimmed area.
    mouse(sheet, QEvent::MouseButtonPress, { 640, 100 }); // above the sheet
    EXPECT_TRUE(sheet->isFinished());
    flushDeletes();

    sheet = ui::BottomSheet::open(page, sheetContent(), { .initial = 0.5 });
    auto* header = sheet->content()->findChild<ui::SheetHeader*>();
    // Takes the last button found in the header as the close button, so this test depends on the
    // order in which the header creates its buttons.
    auto* close = header->findChildren<QAbstractButton*>().last();
    close->click();
    EXPECT_TRUE(sheet->isFinished());
    flushDeletes();

    sheet = ui::BottomSheet::open(page, sheetContent(), { .initial = 0.5, .closeOnBarrier = false });
    // The same press that closed the first sheet must leave this one open, since closeOnBarrier is
    // off.
    mouse(sheet, QEvent::MouseButtonPress, { 640, 100 });
    EXPECT_FALSE(sheet->isFinished());
}

TEST_F(OverlayTest, KeyboardFocusStaysInsideTheTopOverlay)
{
    auto* pageField = new QLineEdit(page);
    pageField->show();
    // Gives the page a known focus owner, which the last check expects to get the focus back.
    pageField->setFocus();
    ASSERT_TRUE(pageField->hasFocus());

    QPointer<ui::BottomSheet> sheet = ui::BottomSheet::open(page, sheetContent());
    ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
    // The sheet body is small, so repeated Tabs run past its last control. That is where the focus
    // could slip out to pageField.
    for (int i = 0; i < 8; ++i) {
        key(nullptr, Qt::Key_Tab);
        ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "Tab " << i;
    }
    for (int i = 0; i < 8; ++i) {
        key(nullptr, Qt::Key_Backtab);
        ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "Backtab " << i;
    }

    // A dialog over the sheet takes the focus; code that focuses the page does not win.
    QWidget* inSheet = QApplication::focusWidget();
    // Opened from inside the sheet's content, so the dialog stacks on the sheet and has to
    // remember the focus there.
    auto* dialog = ui::ConfirmDialog::open(
        sheet->content(), { .title = QStringLiteral("确认"), .message = QStringLiteral("继续？") });
    ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    pageField->setFocus();
    // Gives a correction that waits for the event loop the chance to run before the focus is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    for (int i = 0; i < 5; ++i) {
        key(nullptr, Qt::Key_Tab);
        ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "Tab in dialog " << i;
    }

    // Closing the dialog hands the focus back to where it was in the sheet; closing the sheet
    // hands it back to the page.
    dialog->cancelButton()->click();
    // No events are processed between the click and this check, so the focus must be handed back
    // during the click itself.
    EXPECT_EQ(QApplication::focusWidget(), inSheet);
    sheet->close();
    EXPECT_EQ(QApplication::focusWidget(), pageField);
}

TEST_F(OverlayTest, AConfirmationAnswersYesOnlyThroughItsConfirmButton)
{
    enum class Act { confirm, cancel, escape, barrier, enter };
    struct Case {
        Act act;
        bool destructive;
        bool expected;
    };
    const Case cases[] = {
        { Act::confirm, false, true },
        { Act::confirm, true, true },
        { Act::cancel, false, false },
        { Act::escape, false, false },
        { Act::barrier, true, false },
        { Act::enter, false, true },
        // Enter never deletes: the focus starts on "取消".
        { Act::enter, true, false },
    };
    // Each row opens a fresh dialog, performs one act and compares the awaited answer. The pair of
    // enter rows differs only in the destructive flag, which flips the answer from true to false.
    for (const Case& c : cases) {
        auto asking = ui::ConfirmDialog::ask(page,
            { .title = QStringLiteral("删除会话"),
                .message = QStringLiteral("确定要删除会话「周报」吗？此操作不可撤销。"),
                .confirmText = QStringLiteral("删除"),
                .destructive = c.destructive });
        // The dialog is already on top when ask() returns; ask() itself gives back only the
        // pending answer.
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
        ASSERT_NE(dialog, nullptr);
        // No cancel text is passed in, so this is the default label.
        EXPECT_EQ(dialog->cancelButton()->text(), "取消");
        EXPECT_EQ(dialog->confirmButton()->kind(),
            c.destructive ? ui::Button::Kind::danger : ui::Button::Kind::filled);
        switch (c.act) {
        case Act::confirm:
            dialog->confirmButton()->click();
            break;
        case Act::cancel:
            dialog->cancelButton()->click();
            break;
        case Act::escape:
            key(nullptr, Qt::Key_Escape);
            break;
        case Act::barrier:
            // The point (10, 10) lies on the barrier, away from the card in the middle.
            mouse(dialog, QEvent::MouseButtonPress, { 10, 10 });
            break;
        case Act::enter:
            key(nullptr, Qt::Key_Return);
            break;
        }
        EXPECT_EQ(await(std::move(asking)), c.expected) << int(c.act) << " destructive " << c.destructive;
        // Removes the finished dialog, so that top() finds the new one in the next round.
        flushDeletes();
    }
}

TEST_F(OverlayTest, AConfirmationGoneWithItsWindowAnswersNo)
{
    auto asking = ui::ConfirmDialog::ask(page, { .title = QStringLiteral("确认") });
    // Destroys the window together with the open dialog. The pending answer must still arrive, as
    // false, and page must not be used after this line.
    root.reset();
    EXPECT_FALSE(await(std::move(asking)));
}

TEST_F(OverlayTest, TheTextEditDialogGivesTheTrimmedTextOrNothing)
{
    struct Case {
        QString typed;
        bool save;
        bool viaEnter;
        // An empty optional means the dialog was dismissed, while an empty string means blank text
        // was saved. Three typed spaces with save give the second.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { QStringLiteral("  新标题 "), true, false, QStringLiteral("新标题") },
        { QStringLiteral("按回车保存"), true, true, QStringLiteral("按回车保存") },
        { QStringLiteral("   "), true, false, QString() },
        { QStringLiteral("不要了"), false, false, std::nullopt },
    };
    for (const Case& c : cases) {
        auto asking = ui::TextEditDialog::ask(page,
            { .title = QStringLiteral("重命名会话"),
                .label = QStringLiteral("会话标题"),
                .text = QStringLiteral("旧标题") });
        auto* dialog = qobject_cast<ui::TextEditDialog*>(ui::ModalLayer::top());
        ASSERT_NE(dialog, nullptr);
        auto* edit = qobject_cast<QLineEdit*>(dialog->field());
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_EQ(edit->text(), "旧标题");
        EXPECT_EQ(dialog->saveButton()->text(), "保存");
        // Replaces the old title entirely, so the result comes from the typed text alone.
        edit->setText(c.typed);
        if (!c.save)
            key(nullptr, Qt::Key_Escape);
        else if (c.viaEnter)
            key(edit, Qt::Key_Return);
        else
            dialog->saveButton()->click();
        EXPECT_EQ(await(std::move(asking)), c.expected) << c.typed.toStdString();
        flushDeletes();
    }
}

TEST_F(OverlayTest, TheProgressDialogOffersCancelAndStaysUntilClosed)
{
    auto* progress = ui::ProgressDialog::open(page, QStringLiteral("正在提取记忆点"), {}, true);
    int cancels = 0;
    QObject::connect(progress, &ui::ProgressDialog::cancelRequested, [&] { ++cancels; });
    // A total of zero has to be accepted, as when the amount of work is not known yet; the next
    // call gives a real 3 of 8.
    progress->setProgress(0, 0, QStringLiteral("批"));
    progress->setProgress(3, 8, QStringLiteral("批"));
    progress->cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(progress->isCancelRequested());
    // Cancelling is a request: it raises the signal and sets the flag, but the dialog stays until
    // its owner calls close().
    EXPECT_FALSE(progress->isFinished());
    progress->close();
    EXPECT_TRUE(progress->isFinished());
}

TEST_F(OverlayTest, OverlaysCoverThePagesButNotTheRootLayers)
{
    // A child of the root window beside pageLayer, not inside it.
    auto* gate = new QWidget(root.get());
    gate->setGeometry(root->rect());
    auto* sheet = ui::BottomSheet::open(page, sheetContent());
    EXPECT_EQ(sheet->parentWidget(), pageLayer);
    auto* fromGate = ui::ConfirmDialog::open(gate, { .title = QStringLiteral("协议") });
    // The gate is outside the page layer, so its dialog is placed in the root, where it can cover
    // the gate.
    EXPECT_EQ(fromGate->parentWidget(), root.get());
    // A page built while the sheet is open does not cover it.
    auto* laterPage = new QWidget(pageLayer);
    laterPage->show();
    QCoreApplication::processEvents();
    // Qt stacks siblings in child order with the last on top, so the sheet must have been raised
    // again above the page added later.
    EXPECT_EQ(pageLayer->children().last(), sheet);
}

TEST_F(OverlayTest, AMenuAnswersTheKeyOfThePickedEntryOrNothing)
{
    auto* more = new ui::IconButton(ui::Icon::moreVertical, QStringLiteral("会话操作"), page);
    more->move(1200, 690); // near the bottom right: the menu opens above, inside the window
    more->show();
    const QList<ui::MenuItem> items {
        { QStringLiteral("pin"), QStringLiteral("置顶"), ui::Icon::pin },
        { QStringLiteral("rename"), QStringLiteral("备注"), ui::Icon::edit },
        { QStringLiteral("export"), QStringLiteral("导出对话"), ui::Icon::exportData, false, false },
        { QStringLiteral("delete"), QStringLiteral("删除"), ui::Icon::deleteItem, true },
    };
    enum class Act { clickRename, keyboardDelete, escape, outside };
    struct Case {
        Act act;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { Act::clickRename, QStringLiteral("rename") },
        // Down, Down, Down: the disabled entry is skipped.
        { Act::keyboardDelete, QStringLiteral("delete") },
        { Act::escape, std::nullopt },
        { Act::outside, std::nullopt },
    };
    for (const Case& c : cases) {
        auto choosing = ui::PopupMenu::choose(more, items);
        auto* menu = qobject_cast<ui::PopupMenu*>(ui::ModalLayer::top());
        ASSERT_NE(menu, nullptr);
        const QRect card = menu->panel()->geometry();
        // The card keeps at least 8 px from each side of the window.
        EXPECT_TRUE(menu->rect().adjusted(8, 8, -8, -8).contains(card));
        EXPECT_LT(card.bottom(), more->geometry().top());
        switch (c.act) {
        case Act::clickRename:
            // Entries follow the order of items, so index 1 is "rename".
            menu->entries().at(1)->click();
            break;
        case Act::keyboardDelete:
            // With nothing highlighted at first, the three presses land on "pin", "rename" and
            // "delete"; "export" has its last flag off and is passed over.
            for (int i = 0; i < 3; ++i)
                key(nullptr, Qt::Key_Down);
            key(nullptr, Qt::Key_Return);
            break;
        case Act::escape:
            key(nullptr, Qt::Key_Escape);
            break;
        case Act::outside:
            // The button sits near the bottom right, so (20, 20) is well away from the menu card.
            mouse(menu, QEvent::MouseButtonPress, { 20, 20 });
            break;
        }
        EXPECT_EQ(await(std::move(choosing)), c.expected) << int(c.act);
        flushDeletes();
    }
}

} // namespace
