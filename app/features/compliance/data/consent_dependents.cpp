/*
 * Keeps one process-wide list that ConsentDependent objects fill as they are constructed, and
 * filters it by recipient and by the direction of the change.
 */
#include "features/compliance/data/consent_dependents.h"

#include "base/di/provider.h"

namespace {

struct Registration {
    DataRecipient recipient;
    // Not owned: the provider must outlive the list.
    const di::ProviderBase* provider;
    ConsentDependent::When when;
};

// Function-local: registrations run during static initialisation of other files.
std::vector<Registration>& registrations()
{
    static std::vector<Registration> list;
    return list;
}

} // namespace

ConsentDependent::ConsentDependent(DataRecipient recipient, const di::ProviderBase& provider, When when)
{
    registrations().push_back({ recipient, &provider, when });
}

std::vector<const di::ProviderBase*> ConsentDependent::after(DataRecipient recipient, bool allowed)
{
    std::vector<const di::ProviderBase*> providers;
    for (const Registration& r : registrations()) {
        if (r.recipient != recipient)
            continue;
        // A withdrawOnly entry is returned for allowed = false and skipped for true.
        if (r.when == When::withdrawOnly && allowed)
            continue;
        providers.push_back(r.provider);
    }
    return providers;
}
