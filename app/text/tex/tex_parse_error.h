#pragma once

#include <stdexcept>
#include <string>

// A formula that the TeX engine cannot read: unknown command, unbalanced group, too deep or too
// long. The view then shows the source as text.
class TexParseError : public std::runtime_error {
public:
    explicit TexParseError(const std::string& what)
        : std::runtime_error(what)
    {
    }
};
