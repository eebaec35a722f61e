// A pairing under way would carry on talking to the other device after device-sync consent is
// withdrawn: the service goes, and the next read builds one that refuses to start.

#include "features/compliance/data/consent_dependents.h"
#include "sync/sync_providers.h"

namespace {

const ConsentDependent pairingService(
    DataRecipient::deviceSync, pairingServiceProvider, ConsentDependent::When::withdrawOnly);

} // namespace
