/*
 * Checks a select field that opens a popup menu and shows the picked item, or a hint when nothing
 * is picked. A choice made by the user goes through the menu and is announced by the activated
 * signal, while a choice set from code changes the display silently. The index -1 stands for no
 * choice.
 */
#include "kit_fixture.h"
#include "support/qt_helpers.h"
#include "ui/modal_layer.h"
#include "ui/popup_menu.h"
#include "ui/select_field.h"

#include <QSignalSpy>

namespace {

using SelectFieldTest = KitTest;

TEST_F(SelectFieldTest, ShowsTheHintUntilAnItemIsPickedFromTheMenu)
{
    auto* field = new ui::SelectField(page);
    field->setGeometry(40, 40, 320, 36);
    field->show();
    field->setItems({ QStringLiteral("1 轮"), QStringLiteral("2 轮"), QStringLiteral("3 轮") });
    field->setPlaceholder(QStringLiteral("跟随全局"));
    EXPECT_EQ(field->currentIndex(), -1);
    EXPECT_EQ(field->displayedText(), "跟随全局");
    QSignalSpy activated(field, &ui::SelectField::activated);

    // Set from the program: shown, not announced; out of range shows the hint again.
    field->setCurrentIndex(1);
    EXPECT_EQ(field->displayedText(), "2 轮");
    // There are three items, so 7 is no valid index. It clears the choice and does not keep the
    // earlier one.
    field->setCurrentIndex(7);
    EXPECT_EQ(field->displayedText(), "跟随全局");
    EXPECT_EQ(activated.count(), 0);

    field->click();
    auto* menu = qobject_cast<ui::PopupMenu*>(ui::ModalLayer::top());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->entries().size(), 3);
    menu->entries().at(2)->click();
    // The field learns of the pick through the event loop and not inside the click, so the test
    // has to wait for the signal.
    ASSERT_TRUE(waitUntil([&] { return activated.count() == 1; }));
    // The signal carries the index of the item, here the third one.
    EXPECT_EQ(activated.first().first().toInt(), 2);
    EXPECT_EQ(field->displayedText(), "3 轮");
    flushDeletes();

    // Closing the menu without a pick changes nothing.
    field->click();
    menu = qobject_cast<ui::PopupMenu*>(ui::ModalLayer::top());
    ASSERT_NE(menu, nullptr);
    menu->finish(ui::ModalLayer::Rejected);
    // Gives a mistaken late signal time to arrive, since its absence could not be seen straight
    // after closing.
    pumpEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(field->currentIndex(), 2);

    // Shrinking the list drops a choice it no longer holds.
    field->setItems({ QStringLiteral("1 轮") });
    // Index 2 does not exist in a list of one item, so the field falls back to no choice.
    EXPECT_EQ(field->currentIndex(), -1);
    // A choice outside the list is ignored and sends no signal.
    field->choose(5);
    EXPECT_EQ(activated.count(), 1);
}

} // namespace
