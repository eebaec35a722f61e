#pragma once

namespace di {
class ProviderContainer;
}

// After a full-data import every screen must show the imported data and settings without a
// restart. The imported rows reach the screens through the database's write notice, as every
// write does; this drops the database (so every store reopens on it), the settings repository
// and each provider that reads a restored setting.
void refreshAfterFullDataImport(di::ProviderContainer& container);
