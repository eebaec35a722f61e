#pragma once

#include "base/di/provider.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace di {
class ProviderContainer;
}

// The product's public web site and support mailbox as this build was made with them. An
// address that is not a proper secure address (or a mailbox that is not a plain address) is
// treated as absent, so a mistyped build value can never point the user somewhere odd.
struct PublicLinks {
    QString site; // "https://…", without the page paths
    QString supportMailbox; // "name@domain", empty when there is none

    // The online privacy policy (site + "/privacy/"), when admitted.
    std::optional<QUrl> privacyPolicyPage() const;
    // The support page (site + "/support/"), when admitted.
    std::optional<QUrl> supportPage() const;
    // "mailto:" + the mailbox, when admitted.
    std::optional<QUrl> supportMail() const;
    // Whether the user can reach support at all (a page or a mailbox).
    bool hasSupportContact() const;
    // Where a report goes: the support page, else the mailbox.
    std::optional<QUrl> reportTarget() const;

    // The build's values.
    static PublicLinks current();
};

// An https address with a host that is not a ".example" placeholder and no user information.
std::optional<QUrl> admittedPublicUrl(const QString& address);
// A plain mail address (one "@", a dot inside the domain, no blanks) that is not ".example".
std::optional<QUrl> admittedMailbox(const QString& address);

// The build's links; tests override it.
extern const di::Provider<PublicLinks> publicLinksProvider;

// Whether the user can reach support with this build's links (the chat screen offers its
// report action only then).
bool hasSupportContact(di::ProviderContainer* container);
