/*
 * Builds a folding tutorial card out of a clickable header row and a body that is filled only when
 * it is first opened. Control enters through setExpanded(), from a header click or from outside;
 * the first opening runs buildBody(), which turns each TutorialStep into a widget with
 * _buildStep(). Pictures come from one replaceable loader shared by the whole process, or from the
 * app's assets when none is set. A click on a link step goes from LinkLabel to _openUrl(), which
 * passes the address to the opener read from the container.
 */
#include "features/sync/ui/cos_setup_tutorial.h"

#include "base/di/provider_container.h"
#include "platform/app_assets.h"
#include "platform/url_opener.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/picture_view.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

CosSetupTutorial::PictureLoader& pictureLoader()
{
    // Made at the first call and shared by all tutorial cards. It is returned by reference, so
    // setPictureLoader() can assign to it.
    static CosSetupTutorial::PictureLoader loader;
    return loader;
}

QPixmap loadPicture(const QString& path)
{
    // An empty std::function tests as false, which is how setting an empty loader leads back to
    // the assets.
    if (const auto& loader = pictureLoader())
        return loader(path);
    return QPixmap(assetResourcePath(path));
}

// The address of a link step: underlined, in the primary colour; a click opens it.
class LinkLabel : public ui::Label {
public:
    LinkLabel(const QString& text, std::function<void()> onClick)
        : ui::Label(text, ui::TextStyle::body, ui::ColorRole::primary)
        , onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Only a left release inside the label counts, so a press dragged off the link and let go
        // elsewhere opens nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

bool looksLikeHeading(const TutorialStep& step)
{
    // U+FF1A is the full-width colon. A plain text step that ends with it is styled as a heading
    // too; one that ends with an ASCII colon is not.
    return step.kind == TutorialStepKind::header || step.text.endsWith(QChar(0xFF1A));
}

} // namespace

void CosSetupTutorial::setPictureLoader(PictureLoader loader)
{
    // Reaches only pictures loaded from now on; a body that is already built keeps the ones it
    // has.
    pictureLoader() = std::move(loader);
}

CosSetupTutorial::CosSetupTutorial(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("CosSetupTutorial"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card();
    card->setPadding(0);
    card->column()->setSpacing(0);
    outer->addWidget(card);

    // The whole top row opens or closes the card.
    auto* header = new ui::ListRow(ui::Icon::book, QStringLiteral("申请腾讯云 COS 教程（图文，点开查看）"));
    header->setObjectName(QStringLiteral("CosTutorialHeader"));
    header->setIconRole(ui::ColorRole::primary);
    chevron_ = new ui::IconView(ui::Icon::chevronDown, ui::ColorRole::textSecondary, 20);
    header->setTrailing(chevron_);
    header->setClickable(true);
    connect(header, &ui::ListRow::clicked, this, [this] { setExpanded(!expanded_); });
    card->column()->addWidget(header);

    body_ = new QWidget();
    body_->setObjectName(QStringLiteral("CosTutorialBody"));
    bodyColumn_ = new QVBoxLayout(body_);
    bodyColumn_->setContentsMargins(0, 0, 0, 0);
    bodyColumn_->setSpacing(0);
    // Matches the initial expanded_ = false. setExpanded(false) on a fresh card returns early, so
    // nothing else would hide the body.
    body_->hide();
    card->column()->addWidget(body_);
}

void CosSetupTutorial::setExpanded(bool expanded)
{
    // Asking for the present state does nothing and emits no signal, so callers may fold the card
    // without checking it first.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    // The layout's item count serves as the "already built" mark: 0 before buildBody(), 2 after it
    // (the divider and the steps). Later openings only show the widgets again.
    if (expanded && bodyColumn_->count() == 0)
        buildBody();
    body_->setVisible(expanded);
    chevron_->setIcon(expanded ? ui::Icon::chevronUp : ui::Icon::chevronDown);
    // Emitted last, when body and chevron already agree with the new state.
    Q_EMIT expandedChanged(expanded);
}

void CosSetupTutorial::buildBody()
{
    bodyColumn_->addWidget(new ui::Divider());
    auto* steps = new QWidget();
    auto* column = new QVBoxLayout(steps);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto* warning = new ui::Card();
    warning->setObjectName(QStringLiteral("CosTutorialWarning"));
    warning->setTone(ui::Card::Tone::danger);
    warning->setPadding(12);
    auto* warningRow = new QHBoxLayout();
    warningRow->setSpacing(8);
    warningRow->addWidget(new ui::IconView(ui::Icon::warning, ui::ColorRole::danger, 20), 0, Qt::AlignTop);
    warningRow->addWidget(
        new ui::Label(
            QStringLiteral("密钥等于你腾讯云账户的钥匙：只能自己填、自己保管，绝不要发给任何人。泄露会"
                           "造成数据被窃、余额被刷。教程里所有密钥截图均已打码。"),
            ui::TextStyle::bodySmall, ui::ColorRole::danger),
        1);
    warning->column()->addLayout(warningRow);
    column->addWidget(warning);
    column->addSpacing(12);

    for (const TutorialStep& step : cosTutorialSteps())
        column->addWidget(_buildStep(step));
    bodyColumn_->addWidget(steps);
}

QWidget* CosSetupTutorial::_buildStep(const TutorialStep& step)
{
    auto* holder = new QWidget();
    holder->setObjectName(QStringLiteral("CosTutorialStep"));
    auto* column = new QVBoxLayout(holder);
    const bool heading = looksLikeHeading(step);
    const bool pictures = !step.images.isEmpty();
    // A heading keeps 12 above itself, other steps 0; a step with pictures keeps 4 below, others
    // 8. A heading without pictures thus has 12 above and 8 below.
    column->setContentsMargins(0, heading ? 12 : 0, 0, pictures ? 4 : 8);
    column->setSpacing(8);
    if (!step.text.isEmpty()) {
        if (step.kind == TutorialStepKind::url) {
            const QString address = step.text;
            // The lambda holds its own copy of the address, because the step reference need not
            // outlive this call.
            auto* link = new LinkLabel(address, [this, address] { _openUrl(address); });
            link->setObjectName(QStringLiteral("CosTutorialLink"));
            column->addWidget(link);
        } else {
            auto* text = new ui::Label(step.text, heading ? ui::TextStyle::titleMedium : ui::TextStyle::body,
                heading ? ui::ColorRole::primary : ui::ColorRole::textPrimary);
            text->setObjectName(
                heading ? QStringLiteral("CosTutorialHeading") : QStringLiteral("CosTutorialText"));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(text);
        }
    }
    for (const QString& path : step.images) {
        // A picture that cannot be loaded comes back as a null pixmap. It is replaced by a small
        // card naming its path, and the remaining pictures and steps are still built.
        const QPixmap pixmap = loadPicture(path);
        if (!pixmap.isNull()) {
            // Readable at every width: a narrow pane scrolls the picture sideways.
            auto* picture = new ui::PictureView(pixmap);
            picture->setObjectName(QStringLiteral("CosTutorialPicture"));
            picture->setToolTip(path);
            column->addWidget(picture);
            continue;
        }
        auto* missing = new ui::Card();
        missing->setObjectName(QStringLiteral("CosTutorialMissingPicture"));
        missing->setTone(ui::Card::Tone::sunken);
        missing->setPadding(8);
        missing->column()->addWidget(new ui::Label(
            QStringLiteral("图片缺失：") + path, ui::TextStyle::caption, ui::ColorRole::textSecondary));
        column->addWidget(missing, 0, Qt::AlignLeft);
    }
    return holder;
}

void CosSetupTutorial::_openUrl(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    // A bare word parses as a valid relative URL even in strict mode, so the test for a scheme is
    // what stops it here.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    try {
        const UrlOpener opener = container_->read(urlOpenerProvider);
        // An empty opener is skipped, since calling an empty std::function would throw.
        if (opener)
            opener(url);
    } catch (const std::exception& error) {
        // A link that cannot be opened is left alone; the card stays as it was.
        qWarning("Opening a tutorial link failed: %s", error.what());
    }
}
