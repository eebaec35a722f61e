// The pairing service and the peer sync engine decided at their making that they may reach other
// devices; once device-sync consent is withdrawn both go (the engine leaves the signalling
// server), and the next read builds them over the new decision.

#include "features/compliance/data/consent_dependents.h"
#include "sync/sync_providers.h"

namespace {

const ConsentDependent pairing(
    DataRecipient::deviceSync, pairingServiceProvider, ConsentDependent::When::withdrawOnly);
const ConsentDependent engine(
    DataRecipient::deviceSync, syncEngineProvider, ConsentDependent::When::withdrawOnly);

} // namespace
