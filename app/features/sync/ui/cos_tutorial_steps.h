#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// How one step of the COS setup tutorial is shown.
enum class TutorialStepKind { header, text, image, url };

// One step of the COS setup tutorial: a heading, a paragraph, pictures, or a link. For a link
// the text is the address itself; a picture-only step has no text.
struct TutorialStep {
    TutorialStepKind kind = TutorialStepKind::text;
    QString text;
    // Asset paths ("assets/tutorial_cos/image8.png"), shown under the text in order.
    QStringList images;
};

// Tencent Cloud's own pages, without any referral or promotion code: the sign-up page and the
// console's API key page.
QString cosSignUpAddress();
QString cosApiKeyAddress();

// The 88 steps, from registering an account to filling in the bucket and region.
const QList<TutorialStep>& cosTutorialSteps();
