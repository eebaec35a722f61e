/*
 * Opens one sheet over another above a fully wired desktop shell and closes them with Escape. The
 * focused widget is noted before each sheet opens, and after each close the focus must be back on
 * it: first the backup tile, then the chat's input field. Key events go to whatever has the focus,
 * so every step depends on the one before having restored it.
 */
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "features/settings/ui/settings_entry_tile.h"
#include "features/sync/ui/backup_sheet.h"
#include "features/sync/ui/backup_transfer_section.h"
#include "shell/shell_fixture.h"
#include "shell/shell_wiring.h"
#include "shell/windows_shell.h"
#include "ui/bottom_sheet.h"
#include "ui/modal_layer.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using EscapeTest = ShellTest;

// Escape closes the top sheet, one at a time, also a page opened from a sheet (the backup
// page over the global settings), and the focus returns to whatever opened each.
TEST_F(EscapeTest, ClosesEachSheetInTurnAndTheFocusReturns)
{
    seed(QStringLiteral("chat"), QStringLiteral("周末计划"), 1'765'000'000'000);
    ShellHooks wired = makeShellHooks(container.get());
    auto* shell = new WindowsShell(container.get(), wired, page);
    shell->setGeometry(page->rect());
    shell->show();
    ASSERT_TRUE(waitUntil([&] { return root->findChild<ChatScreen*>() != nullptr; }));
    auto* screen = root->findChild<ChatScreen*>();
    pumpEvents(100ms);
    // Qt reports a focus widget only for the active window, so the window is activated before the
    // field takes the focus.
    QApplication::setActiveWindow(root.get());
    screen->composer()->focusField();
    QWidget* opener = QApplication::focusWidget();
    ASSERT_TRUE(opener);
    // Emits the screen's signal directly, so no button takes the focus away from the input field.
    Q_EMIT screen->globalSettingsRequested();
    GlobalSettingsSheet* settings = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (settings = root->findChild<GlobalSettingsSheet*>()) != nullptr; }));
    // A guarded pointer, because a closed sheet may be deleted. The checks below accept either a
    // null pointer or a finished sheet as closed.
    QPointer<ui::BottomSheet> settingsSheet = ui::BottomSheet::of(settings);
    pumpEvents(100ms);

    auto* section = settings->findChild<BackupTransferSection*>();
    ASSERT_TRUE(section);
    QWidget* tile = section->backupTile();
    // The tile must hold the focus when it's activated; it's the widget to return to.
    tile->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile, Qt::Key_Return);
    BackupSheet* backups = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (backups = root->findChild<BackupSheet*>()) != nullptr; }));
    QPointer<ui::BottomSheet> backupSheet = ui::BottomSheet::of(backups);
    pumpEvents(100ms);

    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(!backupSheet || backupSheet->isFinished()) << "the backup page closes";
    EXPECT_TRUE(settingsSheet && !settingsSheet->isFinished()) << "the settings stay open under it";
    // Deferred deletions run first, so the focus is checked once the closed sheet is really gone.
    flushDeletes();
    EXPECT_EQ(QApplication::focusWidget(), tile);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(!settingsSheet || settingsSheet->isFinished());
    flushDeletes();
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

} // namespace
