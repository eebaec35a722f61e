/*
 * Runs the save row against writes whose end the test controls with a timer. A write can report
 * success, report failure or throw, and the row turns each into a toast while its button is busy
 * in between. The tests start finish from small coroutines, check the state before the event loop
 * turns, then let the timer fire.
 */
#include "settings_screen_fixture.h"

#include "features/settings/ui/settings_save_row.h"
#include "ui/button.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <stdexcept>

namespace {

// The three ends of a write: it returns true, returns false, or throws.
enum class Outcome { stored, notWritten, failed };

// A write that ends when `gate` fires, the way a real one ends after the file is written.
QCoro::Task<bool> writeAfter(QTimer* gate, Outcome outcome)
{
    co_await qCoro(gate).waitForTimeout();
    if (outcome == Outcome::failed)
        throw std::runtime_error("磁盘已满");
    co_return outcome == Outcome::stored;
}

class SettingsSaveRowTest : public SettingsScreenTest {
protected:
    SettingsSaveRow* makeRow()
    {
        QWidget* page = makePage();
        auto* row = new SettingsSaveRow(page);
        // The row is itself a layout, so it is added with addLayout. The unchecked cast needs a
        // QVBoxLayout on the page.
        static_cast<QVBoxLayout*>(page->layout())->addLayout(row);
        return row;
    }
};

TEST_F(SettingsSaveRowTest, TheButtonIsBusyWhileTheWriteRunsAndTheOutcomeIsAToast)
{
    const struct {
        Outcome outcome;
        QString toast;
    } cases[] = {
        { Outcome::stored, QStringLiteral("名称已保存") },
        { Outcome::notWritten, QStringLiteral("保存失败：无法写入设置文件") },
        { Outcome::failed, QStringLiteral("保存失败：磁盘已满") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        SettingsSaveRow* row = makeRow();
        QTimer gate;
        gate.setSingleShot(true);
        // A zero timer fires when the event loop next runs, so the write cannot end before the
        // busy checks below.
        gate.start(0);
        bool done = false;
        // Everything is passed as a parameter because parameters are copied into the coroutine's
        // frame. Captures would live in the temporary lambda, which is gone after this statement
        // while the coroutine is still suspended.
        [](SettingsSaveRow* row, QTimer* gate, Outcome outcome, bool* done) -> QCoro::Task<void> {
            auto saving = row->finish(writeAfter(gate, outcome), QStringLiteral("名称已保存"));
            co_await std::move(saving);
            *done = true;
        }(row, &gate, c.outcome, &done);
        // A QCoro task starts running when called, so the row is already saving here.
        EXPECT_TRUE(row->isSaving());
        EXPECT_TRUE(row->button()->isBusy());
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(row->isSaving());
        EXPECT_FALSE(row->button()->isBusy());
        EXPECT_EQ(toast(), c.toast);
    }
}

TEST_F(SettingsSaveRowTest, ASecondSaveWhileOneRunsEndsAtOnceWithoutAWord)
{
    SettingsSaveRow* row = makeRow();
    QTimer gate;
    gate.setSingleShot(true);
    gate.start(0);
    int ended = 0;
    // The outer lambda may capture by reference because it finishes at once; the coroutine inside
    // takes its values as parameters.
    auto run = [&](QCoro::Task<bool> write) {
        [](SettingsSaveRow* row, QCoro::Task<bool> write, int* ended) -> QCoro::Task<void> {
            auto saving = row->finish(std::move(write), QStringLiteral("名称已保存"));
            co_await std::move(saving);
            ++*ended;
        }(row, std::move(write), &ended);
    };
    run(writeAfter(&gate, Outcome::stored));
    QTimer never;
    run(writeAfter(&never, Outcome::failed));
    // The second ended on the spot, its write never waited for; the first is still running.
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(row->isSaving());
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
    // The toast belongs to the first save; the second, whose write would have failed, left none.
    EXPECT_EQ(toast(), "名称已保存");
}

} // namespace
