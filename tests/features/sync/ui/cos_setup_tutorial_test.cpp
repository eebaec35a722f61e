/*
 * Checks the step table of the COS setup tutorial and the card that draws it. The first test reads
 * the table alone, without a window; the other two build the card on the fixture's page, open it
 * and examine its child widgets. Pictures come through a static loader, so each card test sets its
 * own before it builds the card, and TearDown takes it away again. Widgets are found by object
 * name, and steps are put in order by their place on the card.
 */
#include "cos_panel_fixture.h"

#include "features/sync/ui/cos_setup_tutorial.h"
#include "features/sync/ui/cos_tutorial_steps.h"
#include "ui/label.h"

#include <QMouseEvent>
#include <QUrl>

namespace {

class CosSetupTutorialTest : public CosPanelTest {
protected:
    void TearDown() override
    {
        // The loader is static and outlives the card, so a stub left in place would reach later
        // tests.
        CosSetupTutorial::setPictureLoader({});
        CosPanelTest::TearDown();
    }

    CosSetupTutorial* showTutorial()
    {
        auto* tutorial = new CosSetupTutorial(&container, page);
        tutorial->setGeometry(0, 0, 600, 400);
        tutorial->show();
        return tutorial;
    }

    static QList<QWidget*> stepsOf(CosSetupTutorial* tutorial)
    {
        // findChildren promises no visual order. Sorting by height within the card lets steps[i]
        // stand for entry i of the table, which the tests below rely on.
        QList<QWidget*> steps = tutorial->findChildren<QWidget*>(QStringLiteral("CosTutorialStep"));
        std::sort(steps.begin(), steps.end(), [tutorial](QWidget* a, QWidget* b) {
            return a->mapTo(tutorial, QPoint()).y() < b->mapTo(tutorial, QPoint()).y();
        });
        return steps;
    }

    static QStringList textsOf(QWidget* step)
    {
        // Placeholders for missing pictures are labels too, so their text is part of the result.
        QStringList texts;
        for (ui::Label* label : step->findChildren<ui::Label*>())
            texts << label->text();
        return texts;
    }
};

TEST(CosTutorialStepsTest, EightyEightStepsUseEachPictureOnceInOrder)
{
    const QList<TutorialStep>& steps = cosTutorialSteps();
    // ASSERT, because the fixed indexes below, up to 86, need the full list.
    ASSERT_EQ(steps.size(), 88);
    QMap<TutorialStepKind, int> kinds;
    QStringList pictures;
    for (const TutorialStep& step : steps) {
        ++kinds[step.kind];
        // Pictures do not belong to image steps alone: 40 image steps give 42 pictures, because
        // step 19 has text and a picture, and step 86 has two.
        pictures << step.images;
        if (step.kind == TutorialStepKind::image) {
            EXPECT_TRUE(step.text.isEmpty());
        }
    }
    EXPECT_EQ(kinds[TutorialStepKind::header], 13);
    EXPECT_EQ(kinds[TutorialStepKind::text], 33);
    EXPECT_EQ(kinds[TutorialStepKind::image], 40);
    EXPECT_EQ(kinds[TutorialStepKind::url], 2);
    ASSERT_EQ(pictures.size(), 42);
    // Comparing by position finds a missing, repeated or swapped picture: entry 0 must be
    // image1.png and entry 41 image42.png.
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(pictures[i], QStringLiteral("assets/tutorial_cos/image%1.png").arg(i + 1));
    EXPECT_EQ(steps[19].text, QStringLiteral("9.按顺序点击"));
    EXPECT_EQ(steps[19].images, QStringList { QStringLiteral("assets/tutorial_cos/image8.png") });
    EXPECT_EQ(steps[86].images.size(), 2);
    // The vendor's own pages: secure, and no referral or promotion code rides along.
    for (int i : { 4, 52 }) {
        ASSERT_EQ(steps[i].kind, TutorialStepKind::url);
        const QUrl url(steps[i].text);
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(url.host().endsWith(QStringLiteral("cloud.tencent.com")));
        EXPECT_TRUE(url.query().isEmpty()) << steps[i].text.toStdString();
    }
    // Step 83 repeats the address of step 4, so changing one without the other fails here.
    EXPECT_EQ(
        steps[83].text, QStringLiteral("往标注框内输入") + steps[4].text + QStringLiteral("，点击前往"));
}

TEST_F(CosSetupTutorialTest, WithoutItsPicturesTheCardOpensWithAPlaceholderForEach)
{
    // A null pixmap is how the loader reports a picture it cannot supply.
    CosSetupTutorial::setPictureLoader([](const QString&) { return QPixmap(); });
    CosSetupTutorial* tutorial = showTutorial();
    EXPECT_FALSE(tutorial->isExpanded());
    EXPECT_FALSE(tutorial->findChild<QWidget*>(QStringLiteral("CosTutorialBody"))->isVisibleTo(tutorial));

    QWidget* header = tutorial->findChild<QWidget*>(QStringLiteral("CosTutorialHeader"));
    mouse(header, QEvent::MouseButtonPress, QPointF(200, 10));
    mouse(header, QEvent::MouseButtonRelease, QPointF(200, 10));
    ASSERT_TRUE(tutorial->isExpanded());

    QWidget* warning = tutorial->findChild<QWidget*>(QStringLiteral("CosTutorialWarning"));
    ASSERT_TRUE(warning);
    const QList<QWidget*> steps = stepsOf(tutorial);
    ASSERT_EQ(steps.size(), 88);
    EXPECT_LT(warning->mapTo(tutorial, QPoint()).y(), steps.first()->mapTo(tutorial, QPoint()).y());
    EXPECT_EQ(textsOf(steps.first()), QStringList { QStringLiteral("注册腾讯云：") });
    EXPECT_EQ(textsOf(steps.last()), QStringList { QStringLiteral("省下全流程均与电脑相同") });
    EXPECT_EQ(textsOf(steps[19]),
        QStringList(
            { QStringLiteral("9.按顺序点击"), QStringLiteral("图片缺失：assets/tutorial_cos/image8.png") }));
    EXPECT_EQ(textsOf(steps[86]),
        QStringList({ QStringLiteral("图片缺失：assets/tutorial_cos/image41.png"),
            QStringLiteral("图片缺失：assets/tutorial_cos/image42.png") }));
    // One placeholder for each picture, not for each step: step 86 alone accounts for two.
    EXPECT_EQ(tutorial->findChildren<QWidget*>(QStringLiteral("CosTutorialMissingPicture")).size(), 42);
    // A heading by its colon, though stored as text.
    EXPECT_TRUE(steps[65]->findChild<ui::Label*>(QStringLiteral("CosTutorialHeading")));
}

TEST_F(CosSetupTutorialTest, PicturesThatLoadAreShownAndLinksOpenOutsideTheApp)
{
    CosSetupTutorial::setPictureLoader([](const QString& path) {
        // Only the first picture matches: image11.png, for example, ends in "mage11.png". So 41
        // pictures load and one is missing.
        if (path.endsWith(QStringLiteral("image1.png")))
            return QPixmap();
        QPixmap pixmap(40, 30);
        pixmap.fill(Qt::gray);
        return pixmap;
    });
    CosSetupTutorial* tutorial = showTutorial();
    tutorial->setExpanded(true);
    // Tall enough for every step, as inside the panel's scrolling page.
    tutorial->setGeometry(0, 0, 600, 40000);
    EXPECT_EQ(tutorial->findChildren<QWidget*>(QStringLiteral("CosTutorialPicture")).size(), 41);
    EXPECT_EQ(tutorial->findChildren<QWidget*>(QStringLiteral("CosTutorialMissingPicture")).size(), 1);

    QList<ui::Label*> links = tutorial->findChildren<ui::Label*>(QStringLiteral("CosTutorialLink"));
    ASSERT_EQ(links.size(), 2);
    for (ui::Label* link : links) {
        mouse(link, QEvent::MouseButtonPress, QPointF(5, 5));
        mouse(link, QEvent::MouseButtonRelease, QPointF(5, 5));
    }
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.contains(QUrl(cosSignUpAddress())));
    EXPECT_TRUE(opened.contains(QUrl(cosApiKeyAddress())));
    // The clicks on the links must not reach the header and fold the card.
    EXPECT_TRUE(tutorial->isExpanded());

    // Text that is no address is dropped before anything is opened, so the count stays at 2.
    tutorial->_openUrl(QStringLiteral("not an address"));
    EXPECT_EQ(opened.size(), 2);
}

} // namespace
