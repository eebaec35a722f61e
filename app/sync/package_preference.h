#pragma once

#include <QString>

#include <optional>

// What a full-data package does with one preference, decided by its key alone; the export and
// the import follow the same answer, so what an import leaves alone an export leaves out.
//
// A package carries the user's data and how the app looks and behaves for them. It never
// carries what belongs to one installation: its secrets; its identity (id and name), pairings and consents;
// where its data and its AI key go (the AI service and its endpoint list, with the models
// chosen from that service; the sync mode and routes, the test endpoints); what of its data is kept (the
// backup policy, the cloud quota, the sync behaviour); its deletion log and its one-time tasks. Values that
// name files of the device that wrote them lose those names.
enum class PackagePreference {
    // Exported and imported as it is.
    carried,
    // A display identity: carried without "avatarPath", which names a file of the device that
    // wrote it.
    identity,
    // Belongs to this installation: neither exported nor imported.
    local,
    // Lives in the secret store: never exported, and a package that holds one is not obeyed.
    secret,
};

PackagePreference packagePreferenceOf(const QString& key);

// An identity's JSON text as a package carries it: the same profile without "avatarPath". None
// when the text is not a readable identity, which is then not carried at all.
std::optional<QString> identityWithoutAvatar(const QString& text);
