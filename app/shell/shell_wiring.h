#pragma once

namespace di {
class ProviderContainer;
}

// Fills the shell's hooks with the screens that exist, over the app's container. What is left
// empty keeps the shell's stand-in.
void installShellHooks(di::ProviderContainer* container);
