/*
 * Turns the site and mailbox given at build time into links that may be opened, or into nothing.
 * PublicLinks holds the raw strings and checks them on each request: pages pass through pageOf and
 * admittedPublicUrl, the mailbox through admittedMailbox. The provider at the end hands the
 * build's values to the rest of the app.
 */
#include "features/compliance/data/public_links.h"

#include "base/di/provider_container.h"

// Both stay empty until the project has a site and a mailbox of its own: an address we do not
// hold could send users to a stranger. A packager sets them at build time.
#ifndef MORROWICK_PUBLIC_SITE
#define MORROWICK_PUBLIC_SITE ""
#endif
#ifndef MORROWICK_SUPPORT_MAILBOX
#define MORROWICK_SUPPORT_MAILBOX ""
#endif

namespace {

bool endsWithExample(const QString& text)
{
    return text.endsWith(QLatin1String(".example"), Qt::CaseInsensitive);
}

std::optional<QUrl> pageOf(const QString& site, const QString& path)
{
    QString base = site;
    // The paths begin with a slash, so a site ending in "//" loses both and is joined with just
    // one. A site of slashes alone becomes empty and counts as absent.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        return std::nullopt;
    return admittedPublicUrl(base + path);
}

} // namespace

std::optional<QUrl> admittedPublicUrl(const QString& address)
{
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return std::nullopt;
    // The placeholder test needs the parsed host, because the full address ends with the page
    // path.
    const QString host = url.host();
    if (host.isEmpty() || endsWithExample(host))
        return std::nullopt;
    if (!url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> admittedMailbox(const QString& address)
{
    if (address.isEmpty() || endsWithExample(address))
        return std::nullopt;
    for (const QChar c : address) {
        if (c.isSpace())
            return std::nullopt;
    }
    // With exactly one "@", the index below can't be -1 and the domain can't contain another.
    if (address.count(QLatin1Char('@')) != 1)
        return std::nullopt;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    if (local.isEmpty())
        return std::nullopt;
    // A dot with at least one character on each side of it.
    bool dotted = false;
    // Skips the first and last characters: "a.b" passes at i = 1, while ".ab" and "ab." fail. A
    // domain shorter than three characters never enters the loop.
    for (qsizetype i = 1; i + 1 < domain.size(); ++i)
        dotted = dotted || domain.at(i) == QLatin1Char('.');
    if (!dotted)
        return std::nullopt;
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(address);
    return mail;
}

std::optional<QUrl> PublicLinks::privacyPolicyPage() const
{
    return pageOf(site, QStringLiteral("/privacy/"));
}

std::optional<QUrl> PublicLinks::supportPage() const
{
    return pageOf(site, QStringLiteral("/support/"));
}

std::optional<QUrl> PublicLinks::supportMail() const
{
    return admittedMailbox(supportMailbox);
}

bool PublicLinks::hasSupportContact() const
{
    return supportPage().has_value() || supportMail().has_value();
}

std::optional<QUrl> PublicLinks::reportTarget() const
{
    if (auto page = supportPage())
        return page;
    return supportMail();
}

PublicLinks PublicLinks::current()
{
    // QStringLiteral needs string literals, so a build that sets these macros must include the
    // quotes in their values.
    return { QStringLiteral(MORROWICK_PUBLIC_SITE), QStringLiteral(MORROWICK_SUPPORT_MAILBOX) };
}

bool hasSupportContact(di::ProviderContainer* container)
{
    return container->read(publicLinksProvider).hasSupportContact();
}

const di::Provider<PublicLinks> publicLinksProvider(
    "publicLinksProvider", [](di::Ref) { return PublicLinks::current(); });
