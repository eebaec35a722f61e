#pragma once

#include "core/data_recipient.h"

#include <vector>

namespace di {
class ProviderBase;
}

// The services that keep a decision about a recipient's consent (an AI client with its
// authorisation check, the model catalogue, the balance, the pairing and sync services).
// updatePrivacyConsent rebuilds them after a change, so each service registers itself next to
// its provider instead of the consent code naming every one of them:
//   static const ConsentDependent rebuildOnAiConsent(DataRecipient::deepSeek, aiProviderProvider);
// A service that only has to go when consent is withdrawn (it would carry on sending) says so
// with `withdrawOnly`.
class ConsentDependent {
public:
    enum class When { anyChange, withdrawOnly };

    ConsentDependent(DataRecipient recipient, const di::ProviderBase& provider, When when = When::anyChange);

    // What to invalidate after the consent of `recipient` was set to `allowed`, in the order
    // of registration.
    static std::vector<const di::ProviderBase*> after(DataRecipient recipient, bool allowed);
};
