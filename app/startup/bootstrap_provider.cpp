/*
 * Ties the start-up sequence to the provider container: one provider supplies the steps, one the
 * time limit, and the async one runs the sequence with both.
 */
#include "startup/bootstrap_provider.h"

#include "base/di/provider_container.h"
#include "startup/bootstrap_sequence.h"
#include "startup/provider_bootstrap_steps.h"

const di::Provider<std::shared_ptr<BootstrapSteps>> bootstrapStepsProvider(
    "bootstrapStepsProvider", [](di::Ref ref) -> std::shared_ptr<BootstrapSteps> {
        // The steps get the container rather than this ref, because they go on reading providers
        // after this lambda has returned.
        return std::make_shared<ProviderBootstrapSteps>(&ref.container());
    });

const di::Provider<std::chrono::milliseconds> bootstrapTimeLimitProvider("bootstrapTimeLimitProvider",
    [](di::Ref) { return std::chrono::milliseconds(std::chrono::seconds(15)); });

const di::AsyncProvider<bool> bootstrapProvider("bootstrapProvider", [](di::Ref ref) -> QCoro::Task<bool> {
    // One-time reads: nothing here may re-run the sequence when it changes.
    auto steps = ref.container().read(bootstrapStepsProvider);
    const auto limit = ref.container().read(bootstrapTimeLimitProvider);
    // The sequence starts with this call, not at the co_await below.
    auto run = BootstrapSequence::runWithLimit(steps, limit);
    co_return co_await std::move(run);
});
