#pragma once

#include "base/di/provider.h"

#include <QString>

// What this edition of the app may offer and which agreement the user accepts. Both values of
// every switch are real editions: code must honour whichever one it is handed rather than
// assume this build's.
struct PlatformComplianceConfig {
    bool showAuthorSupport = true;
    bool showBalance = true;
    bool showTutorialLinks = true;
    // Without it the sync mode is always p2p and the COS recipient is never allowed.
    bool cloudSyncAllowed = true;
    // When false every recipient that the edition allows counts as consented.
    bool perRecipientConsent = false;
    bool showSupportContact = false;
    bool allowExitOnDecline = true;
    // Secrets go to the system keychain instead of the preferences store.
    bool useKeychain = false;
    QString agreementVersion = QStringLiteral("v1_0_0");
    QString disclaimerAsset = QStringLiteral("assets/legal/disclaimer.md");

    // The record of this build.
    static const PlatformComplianceConfig& current();

    bool operator==(const PlatformComplianceConfig&) const = default;
};

// The build's record; tests override the provider to try the other edition.
extern const di::Provider<PlatformComplianceConfig> platformComplianceProvider;
