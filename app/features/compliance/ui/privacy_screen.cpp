/*
 * Builds the page from top to bottom in the constructor: consent tiles, link rows, then a text
 * area that holds a spinner. loadText() reads the policy text and swaps the spinner for either the
 * text or a failure label. spinner_, body_ and failure_ carry the state: while loading only
 * spinner_ is set, afterwards exactly one of the other two.
 */
#include "features/compliance/ui/privacy_screen.h"

#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/privacy_text_provider.h"
#include "features/compliance/data/public_links.h"
#include "features/compliance/ui/legal_markdown_body.h"
#include "features/compliance/ui/open_page.h"
#include "features/compliance/ui/privacy_consent_tile.h"
#include "ui/centred_column.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"
#include "ui/spinner.h"

#include <QPointer>
#include <QVBoxLayout>

PrivacyScreen::PrivacyScreen(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , textColumn_(new QVBoxLayout)
{
    setObjectName(QStringLiteral("PrivacyScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ui::ScrollArea;
    outer->addWidget(scroll);

    auto* page = new ui::CentredColumn;
    QVBoxLayout* column = page->column();
    column->setSpacing(4);

    const PlatformComplianceConfig config = container->read(platformComplianceProvider);
    if (config.perRecipientConsent) {
        for (const DataRecipient::Value value : DataRecipient::values) {
            // PrivacyConsentTile makes the same test and hides itself when it fails, so the two
            // conditions have to change together.
            if (value == DataRecipient::tencentCos && !config.cloudSyncAllowed)
                continue;
            column->addWidget(new PrivacyConsentTile(container, value));
        }
        column->addSpacing(4);
        column->addWidget(new ui::Divider);
        column->addSpacing(4);
    }

    const PublicLinks links = container->read(publicLinksProvider);
    if (const auto policy = links.privacyPolicyPage()) {
        policyRow_ = new ui::ListRow(ui::Icon::openExternal, QStringLiteral("在线隐私政策"));
        policyRow_->setClickable(true);
        // The address is copied into the handler because `links` ends with the constructor.
        connect(policyRow_, &ui::ListRow::clicked, this,
            [this, url = *policy] { openPage(this, container_, url); });
        column->addWidget(policyRow_);
    }
    if (links.hasSupportContact()) {
        supportRow_ = new ui::ListRow(ui::Icon::support, QStringLiteral("支持与反馈"));
        supportRow_->setClickable(true);
        // A support page takes precedence over a mailbox; reading supportMail() without a check
        // relies on hasSupportContact() meaning that one of the two exists.
        const QUrl target = links.supportPage() ? *links.supportPage() : *links.supportMail();
        connect(
            supportRow_, &ui::ListRow::clicked, this, [this, target] { openPage(this, container_, target); });
        column->addWidget(supportRow_);
    }
    if (policyRow_ || supportRow_)
        column->addSpacing(8);

    textColumn_->setContentsMargins(4, 0, 4, 0);
    column->addLayout(textColumn_);
    column->addStretch(1);
    spinner_ = new ui::Spinner(28);
    textColumn_->addSpacing(32);
    textColumn_->addWidget(spinner_, 0, Qt::AlignHCenter);
    scroll->setWidget(page);
    // Comes last because a QCoro task runs at once up to its first real wait: textColumn_ must
    // already hold the spinner for loadText() to remove it.
    loadText();
}

QCoro::Task<void> PrivacyScreen::loadText()
{
    QPointer<PrivacyScreen> self(this);
    di::ProviderContainer* container = container_;
    std::optional<QString> text;
    try {
        auto loading = container->readAsync(privacyTextProvider);
        text = co_await std::move(loading);
    } catch (...) {
        // No text: the screen says below that the policy cannot be read.
    }
    if (!self)
        co_return;
    // Empties the column, spacing included; a spacing entry has no widget, and deleting null does
    // nothing.
    while (QLayoutItem* item = self->textColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The loop has destroyed the spinner, and isLoading() tests this pointer, so it must be
    // cleared.
    self->spinner_ = nullptr;
    if (text) {
        self->body_ = new LegalMarkdownBody(*text);
        self->textColumn_->addWidget(self->body_);
    } else {
        self->failure_ = new ui::Label(
            QStringLiteral("无法读取隐私政策"), ui::TextStyle::body, ui::ColorRole::textSecondary);
        self->failure_->setAlignment(Qt::AlignCenter);
        self->textColumn_->addSpacing(32);
        self->textColumn_->addWidget(self->failure_);
    }
}
