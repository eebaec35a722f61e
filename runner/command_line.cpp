/*
 * Turns the launch arguments into UTF-8 strings and then drops those that Qt consumed. On Windows
 * the process's command line is split and converted from UTF-16; the argv reader checks the bytes
 * instead. Both keep an empty string in the slot of bad text, because argumentsQtLeft later pairs
 * the list with the old argv by index.
 */
#include "command_line.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

#include <unordered_set>

namespace {
constexpr size_t kMaxUnits = 32767;

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six
        // are 0x2C.
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}
} // namespace

std::string utf8FromUtf16(const char16_t* text)
{
    if (!text)
        return {};
    size_t length = 0;
    while (length < kMaxUnits && text[length] != 0)
        ++length;
    std::string out;
    // Three bytes per unit is the upper bound, since a surrogate pair needs only four bytes for
    // its two units.
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A pair cut in half by the unit limit counts as unpaired too, so the whole text is
            // refused, not shortened.
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n)
                return false;
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The loop above would accept overlong forms: C0 80 decodes to 0, which only the two-byte
        // minimum of 0x80 rules out.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::vector<std::string> entryArgumentsFromArgv(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg && isValidUtf8(arg))
            arguments.emplace_back(arg);
        else
            arguments.emplace_back();
    }
    return arguments;
}

std::vector<std::string> argumentsQtLeft(const std::vector<std::string>& arguments,
    const std::vector<const char*>& original, int argcAfter, const char* const* argvAfter)
{
    if (original.empty() || arguments.size() != original.size() - 1 || !argvAfter)
        return arguments;
    // Addresses are compared, not text, so an argument spelled like a Qt option's value is not
    // confused with it. For "-style fusion a" only the pointer of slot 3 remains, and arguments[2]
    // is kept.
    std::unordered_set<const char*> remaining;
    for (int i = 1; i < argcAfter; ++i)
        remaining.insert(argvAfter[i]);
    std::vector<std::string> kept;
    for (size_t i = 1; i < original.size(); ++i) {
        if (remaining.count(original[i]))
            kept.push_back(arguments[i - 1]);
    }
    return kept;
}

#ifdef _WIN32
std::vector<std::string> getCommandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    // The array and its strings are one block, so the loop copies each string before the single
    // LocalFree.
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    ::LocalFree(argv);
    return arguments;
}
#endif
