#pragma once

#include <QString>

#include <stdexcept>

// An asset of the app that is missing from the build or not valid UTF-8.
class AssetLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of an asset shipped inside the app ("assets/legal/privacy.md"), read as UTF-8.
// Throws AssetLoadError when there is no such asset or its bytes are not UTF-8.
QString loadAssetText(const QString& name);

// The resource path under which an asset is compiled in (":/assets/legal/privacy.md").
QString assetResourcePath(const QString& name);
