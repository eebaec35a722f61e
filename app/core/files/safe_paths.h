#pragma once

#include <QString>

// Path rules for names that come from records, peers and imports: a name never chooses where
// a file lands outside the folder that is meant to hold it.
class SafePaths {
public:
    // A folder name for a conversation id: separators and characters that file systems refuse
    // become "_", and names that would address the parent or the folder itself ("", ".", "..")
    // become underscores.
    static QString folderNameForId(const QString& id);

    // The last component of a name that may carry either separator; empty when that component
    // is empty, "." or "..".
    static QString lastComponent(const QString& name);

    // Whether `path` lies strictly inside `folder`, after "." and ".." are resolved and links
    // along the existing part of both paths are followed. A link that points nowhere is not
    // inside anything.
    static bool isInside(const QString& folder, const QString& path);

    // The absolute path with its existing part resolved through links, each ".." applied to
    // the folder a link led to (as the system does), not to the link's own name; empty when a
    // broken link is on the way. Act on this path, not on the one that was checked.
    static QString resolve(const QString& path);

    // The text by which a path is compared before anything on disk is read: absolute, either
    // separator taken as "/", "." and ".." applied as text. A path that names another machine
    // keeps its leading "//" ("\\host\share", "//host/share") on every system. Empty for
    // what is no plain path here: a relative path, a URL or other scheme ("smb:", "file:"), a
    // device path ("\\?\", "\\.\"), a ".." above the root, or a NUL.
    static QString textForm(const QString& path);

    // Whether the text of `path` lies strictly inside the text of `folder`, both as textForm
    // gives them; reads nothing on disk. A first gate for a path from outside: only one that
    // passes it may be looked up, and then it is checked again with isInside.
    static bool isInsideByText(const QString& folder, const QString& path);
};
