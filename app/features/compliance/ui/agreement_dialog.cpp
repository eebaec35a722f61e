/*
 * Lays out the agreement card and decides when it can be accepted. The state is the text and the
 * tick: setDisclaimerText and the box's toggled signal both lead to refresh(), which derives the
 * visible parts and the accept button from them. The card stores nothing and closes nothing
 * itself; it emits acceptRequested or exitRequested and leaves the rest to its owner.
 */
#include "features/compliance/ui/agreement_dialog.h"

#include "features/compliance/ui/legal_markdown_body.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

AgreementDialog::AgreementDialog(bool allowExit, QWidget* parent)
    : QWidget(parent)
    , confirm_(new ui::CheckBox(QStringLiteral("我已完整阅读并同意上述免责声明")))
    , accept_(new ui::Button(QStringLiteral("我已阅读并同意，继续使用"), ui::Button::Kind::filled))
    , body_(new LegalMarkdownBody)
    , spinner_(new ui::Spinner(28))
    , loading_(new QWidget)
{
    setObjectName(QStringLiteral("AgreementDialog"));
    // The background comes from paintEvent, not from a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(24, 20, 24, 16);
    head->setSpacing(10);
    head->addWidget(new ui::IconView(ui::Icon::gavel, ui::ColorRole::primary, 22));
    head->addWidget(new ui::Label(QStringLiteral("用户协议与免责声明"), ui::TextStyle::titleMedium), 1);
    column->addLayout(head);
    column->addWidget(new ui::Divider);

    auto* scroll = new ui::ScrollArea;
    scroll->setObjectName(QStringLiteral("AgreementScroll"));
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(24, 16, 24, 12);
    innerColumn->setSpacing(0);
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setContentsMargins(0, 48, 0, 48);
    loadingColumn->addWidget(spinner_, 0, Qt::AlignCenter);
    innerColumn->addWidget(loading_);
    innerColumn->addWidget(body_);
    // Keeps a text shorter than the viewport at the top.
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    // Only the scroll area takes spare height, so the heading and the buttons keep their place
    // however long the text is.
    column->addWidget(scroll, 1);
    column->addWidget(new ui::Divider);

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(24, 16, 24, 20);
    foot->setSpacing(8);
    foot->addWidget(confirm_);
    foot->addSpacing(4);
    foot->addWidget(accept_);
    accept_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without permission to exit, exit_ stays null, so users of exitButton() must check it.
    if (allowExit) {
        exit_ = new ui::Button(QStringLiteral("不同意，退出软件"), ui::Button::Kind::text);
        exit_->setTintRole(ui::ColorRole::textSecondary);
        exit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        foot->addWidget(exit_);
        connect(exit_, &QAbstractButton::clicked, this, &AgreementDialog::exitRequested);
    }
    column->addLayout(foot);

    // A QAbstractButton emits toggled only when it is checkable.
    confirm_->setCheckable(true);
    connect(confirm_, &QAbstractButton::toggled, this, [this] { refresh(); });
    connect(accept_, &QAbstractButton::clicked, this, [this] {
        // Tests the conditions of refresh() again at the click, so the signal doesn't depend on
        // the button's enabled state alone.
        if (confirm_->isChecked() && !text_.isEmpty())
            Q_EMIT acceptRequested();
    });
    // Sets the starting state: spinner shown, text hidden, accept off.
    refresh();
}

void AgreementDialog::setDisclaimerText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    body_->setSource(text);
    refresh();
}

// Recomputes everything from text_ and the box, so the order of loading and ticking doesn't
// matter. A box ticked while the spinner shows stays ticked, and accept becomes available once the
// text arrives.
void AgreementDialog::refresh()
{
    const bool loaded = !text_.isEmpty();
    loading_->setVisible(!loaded);
    body_->setVisible(loaded);
    accept_->setEnabled(loaded && confirm_->isChecked());
    update();
}

QSize AgreementDialog::sizeHint() const
{
    // A preferred size only; the gate shrinks it to fit, so a gate 400 wide gives a card of 352
    // after margins of 24 on each side.
    return { 480, 560 };
}

void AgreementDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::color(ui::ColorRole::outline), 1));
    painter.setBrush(ui::color(ui::ColorRole::surface));
    // The half-pixel inset keeps the 1-wide outline inside the widget: at width 480 it is centred
    // on 0.5 and 479.5 and covers 0 to 480.
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::metrics::dialogRadius, ui::metrics::dialogRadius);
}
