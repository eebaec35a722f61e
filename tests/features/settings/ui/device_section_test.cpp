/*
 * Checks how the device name is shown, cleaned up and stored, using the real section over the
 * fixture's repository. Each test waits until the section has loaded, edits the field, saves by
 * button or by Enter, and waits for saveFinished before reading the name back from the
 * preferences.
 */
#include "settings_screen_fixture.h"

#include "core/local_identity.h"
#include "features/settings/ui/device_section.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

class DeviceSectionTest : public SettingsScreenTest {
protected:
    // Returns once loading is over, because text set earlier could be replaced by the stored name.
    // The page's layout holds the section, so callers do not delete it.
    DeviceSection* makeSection()
    {
        QWidget* page = makePage();
        auto* section = new DeviceSection(container.get());
        page->layout()->addWidget(section);
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        EXPECT_TRUE(waitUntil([section] { return section->isLoaded(); }));
        return section;
    }

    void runSave(DeviceSection* section)
    {
        // The spy exists before the click, so a save that finishes at once is counted too.
        QSignalSpy finished(section, &DeviceSection::saveFinished);
        section->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    }

    QString storedName()
    {
        return repository()->prefs()->getString(LocalIdentity::deviceNameKey()).value_or(QString());
    }
};

TEST_F(DeviceSectionTest, StartsWithTheGeneratedNameAndSavesANewOneTrimmed)
{
    DeviceSection* section = makeSection();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Morrowin\\d{4}$")).match(section->field()->text()).hasMatch())
        << section->field()->text().toStdString();

    int dropped = 0;
    // Readers of the identity must be told of the change. The number of notices is left open; one
    // is enough.
    container->onInvalidated(localIdentityProvider, section, [&](const QString&) { ++dropped; });
    section->field()->setText(QStringLiteral("  书房电脑 "));
    runSave(section);
    EXPECT_EQ(storedName(), "书房电脑");
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(await(container->readAsync(localIdentityProvider)).deviceName, "书房电脑");
    EXPECT_EQ(toast(), "设备名称已保存");
}

// A blank name must end the save quietly: saveFinished still comes, or runSave would fail, but the
// stored name stays and no toast appears.
TEST_F(DeviceSectionTest, ANameOfOnlyBlanksIsIgnoredWithoutAWord)
{
    DeviceSection* section = makeSection();
    const QString before = storedName();
    // Loading has already stored a name, so an unchanged value means something here.
    ASSERT_FALSE(before.isEmpty());
    for (const QString& blank : { QString(), QStringLiteral("   "), QStringLiteral(" \t\n ") }) {
        section->field()->setText(blank);
        runSave(section);
        EXPECT_EQ(storedName(), before);
        EXPECT_TRUE(toast().isEmpty());
    }
}

TEST_F(DeviceSectionTest, EnterInTheFieldSaves)
{
    DeviceSection* section = makeSection();
    section->field()->setText(QStringLiteral("客厅"));
    QSignalSpy finished(section, &DeviceSection::saveFinished);
    Q_EMIT section->field()->submitted();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    EXPECT_EQ(storedName(), "客厅");
}

} // namespace
