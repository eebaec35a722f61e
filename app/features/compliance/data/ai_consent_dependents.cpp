// The AI client keeps its consent hook, the catalogue and the balance decide once whether they
// may ask the service: all three are rebuilt when either AI recipient's consent changes.

#include "features/compliance/data/consent_dependents.h"
#include "providers/ai_providers.h"

namespace {

const ConsentDependent deepSeekClient(DataRecipient::deepSeek, aiProviderProvider);
const ConsentDependent deepSeekCatalogue(DataRecipient::deepSeek, modelCatalogProvider);
const ConsentDependent deepSeekBalance(DataRecipient::deepSeek, balanceProvider);
const ConsentDependent customClient(DataRecipient::customAiEndpoint, aiProviderProvider);
const ConsentDependent customCatalogue(DataRecipient::customAiEndpoint, modelCatalogProvider);
const ConsentDependent customBalance(DataRecipient::customAiEndpoint, balanceProvider);

} // namespace
