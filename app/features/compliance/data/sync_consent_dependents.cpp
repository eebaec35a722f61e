// A pairing or a peer sync under way would carry on talking to the other device after
// device-sync consent is withdrawn: the pairing service and the sync engine go (the engine leaves
// the signalling server), and the next read builds them over the new decision.

#include "features/compliance/data/consent_dependents.h"
#include "sync/sync_providers.h"

namespace {

const ConsentDependent pairingService(
    DataRecipient::deviceSync, pairingServiceProvider, ConsentDependent::When::withdrawOnly);
const ConsentDependent syncEngine(
    DataRecipient::deviceSync, syncEngineProvider, ConsentDependent::When::withdrawOnly);

} // namespace
