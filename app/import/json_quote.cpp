/*
 * Writes a byte string as a JSON literal, escaping byte by byte, which leaves UTF-8 intact because
 * bytes of multi-byte sequences are 0x80 or above.
 */
#include "import/json_quote.h"

#include <cstdio>

void appendJsonQuoted(QByteArray& out, std::string_view s)
{
    out.append('"');
    for (const char ch : s) {
        // As a signed char such bytes would be negative and pass the test for control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out.append(buf);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}
