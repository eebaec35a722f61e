#include "import/zip_json.h"

#include "base/run_in_background.h"
#include "import/import_format_error.h"
#include "import/import_orchestrator.h"
#include "import/import_time.h"
#include "import/json_quote.h"
#include "text/import_text.h"

#include <charconv>
#include <cmath>

namespace ZipJson {

namespace {

// Below this a thread costs more than the parse it would take off the window.
constexpr qint64 kParseHereBytes = 256 * 1024;

QByteArray readCapped(ImportZipArchive& archive, const ImportZipArchive::Entry& entry)
{
    // Held to the limit of a JSON file picked on its own: the tree of a document takes several
    // times its size, far more than the archive's cap on an entry allows for.
    if (entry.size > ImportOrchestrator::kMaxFileBytes)
        throw ImportFormatError(
            entry.name + QStringLiteral("：") + ImportOrchestrator::tooLargeMessage(entry.size));
    return archive.read(entry);
}

// Touches nothing but its arguments, so it may run on any thread.
std::shared_ptr<const JsonTree> decodeBytes(const QString& name, QByteArray bytes)
{
    if (!bytes.isValidUtf8())
        throw ImportFormatError(name + QStringLiteral(" 不是有效的 UTF-8 文本"));
    // A byte-order mark at the start is not part of the document.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    try {
        return JsonTree::parse(std::move(bytes));
    } catch (const JsonTree::SyntaxError& error) {
        throw ImportFormatError(
            name + QStringLiteral(" 不是合法的 JSON（") + error.message() + QStringLiteral("）"));
    }
}

} // namespace

std::shared_ptr<const JsonTree> decode(ImportZipArchive& archive, const ImportZipArchive::Entry& entry)
{
    return decodeBytes(entry.name, readCapped(archive, entry));
}

QCoro::Task<std::shared_ptr<const JsonTree>> decodeOffThread(
    std::shared_ptr<ImportZipArchive> archive, ImportZipArchive::Entry entry)
{
    // An entry is never read past the size it declares, so a short one is short.
    if (entry.size < kParseHereBytes)
        co_return decodeBytes(entry.name, readCapped(*archive, entry));
    // Inflating is as long as parsing: both off the window's thread. The archive reads one entry
    // at a time, whichever thread asks.
    auto parsing = runInBackground<std::shared_ptr<const JsonTree>>(
        [archive, entry] { return decodeBytes(entry.name, readCapped(*archive, entry)); });
    std::shared_ptr<const JsonTree> tree = co_await std::move(parsing);
    co_return tree;
}

QByteArray quote(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    appendJsonQuoted(out, std::string_view(utf8.constData(), size_t(utf8.size())));
    return out;
}

std::optional<qint64> epochMs(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    const double ms = whole <= 1e11 ? whole * 1000 : whole;
    if (std::fabs(ms) > double(ImportTime::kMaxMs))
        return std::nullopt;
    return qint64(ms);
}

std::optional<qint64> timeMs(const JsonTree::Value& value)
{
    if (value.isNumber())
        return epochMs(value.number());
    if (!value.isString())
        return std::nullopt;
    const std::string_view text = trimUtf8(value.string());
    if (text.empty())
        return std::nullopt;
    if (const std::optional<qint64> iso = ImportTime::parseIso(text))
        return iso;
    double number = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return epochMs(number);
}

std::optional<QDateTime> time(const JsonTree::Value& value)
{
    const std::optional<qint64> ms = timeMs(value);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

QByteArray withMembers(const JsonTree::Value& object, const std::optional<QString>& id,
    const std::optional<QString>& title, const std::optional<QByteArray>& messagesJson)
{
    QByteArray out("{");
    bool first = true;
    const auto separate = [&] {
        if (!first)
            out.append(',');
        first = false;
    };
    for (const JsonTree::Member& member : object.members()) {
        if ((id && member.key == "id") || (title && member.key == "title")
            || (messagesJson && member.key == "messages"))
            continue;
        separate();
        appendJsonQuoted(out, member.key);
        out.append(':');
        out.append(member.value.toJson());
    }
    if (id) {
        separate();
        out.append("\"id\":").append(quote(*id));
    }
    if (title) {
        separate();
        out.append("\"title\":").append(quote(*title));
    }
    if (messagesJson) {
        separate();
        out.append("\"messages\":").append(*messagesJson);
    }
    out.append('}');
    return out;
}

} // namespace ZipJson
