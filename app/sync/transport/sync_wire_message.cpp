/*
 * Turns a received JSON object into one typed sync message and back. parse checks the object and
 * its type, then picks the message kind and fills it through a FieldReader, which supplies
 * defaults, cuts short texts and throws SyncWireError for a value of the wrong JSON kind. Writing
 * back goes through a visit of the stored variant, so each kind in it must offer toJson and kType.
 * A new kind also needs its own branch in parse, or it is refused as unknown.
 */
#include "sync/transport/sync_wire_message.h"

#include "base/outside_text.h"
#include "data/models/record_reader.h"
#include "sync/transport/sync_wire_error.h"

namespace {

// Reads the fields of one received map for the kind named `type`.
class FieldReader {
public:
    // Keeps a reference to the map, not a copy, so the map must outlive the reader.
    FieldReader(const Json& map, QString type)
        : map_(map)
        , type_(std::move(type))
    {
    }

    // Text or null (null and absent give the default).
    QString text(const char* key, const QString& fallback) const
    {
        // For payloads such as snapshot data, where a cut would damage the content; names and
        // messages for display go through shortText instead.
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_string())
            typeError(key, QStringLiteral("text"), *value);
        return QString::fromStdString(value->get<std::string>());
    }

    // A text that is shown, logged or made a name of, held to `length` where it is read.
    QString shortText(const char* key, const QString& fallback, qsizetype length) const
    {
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_string())
            typeError(key, QStringLiteral("text"), *value);
        return outside_text::cutUtf8(value->get_ref<const std::string&>(), length);
    }

    // The same, where absent and null mean none.
    std::optional<QString> optionalShortText(const char* key, qsizetype length) const
    {
        if (!find(key))
            return std::nullopt;
        // The fallback is never used here, since find has already shown that a value exists. An
        // empty text therefore gives a present but empty optional, not none.
        return shortText(key, {}, length);
    }

    // A whole number or null (null and absent give the default), held to [0, `most`].
    int count(const char* key, int fallback, int most) const
    {
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_number())
            typeError(key, QStringLiteral("a number"), *value);
        const double number = value->get<double>();
        // Written as a negation so that NaN also ends up as 0, together with zero and negative
        // numbers.
        if (!(number > 0))
            return 0;
        // The limit is compared before the conversion, because turning a double too large for an
        // int into one is undefined. With a limit of 3600, 5000 gives 3600 and 2.7 gives 2.
        return number >= most ? most : int(number);
    }

    // A list of short texts, or null (null and absent give an empty list); at most `most`
    // entries are kept, each held to `length`.
    QStringList shortTexts(const char* key, qsizetype most, qsizetype length) const
    {
        const Json* value = find(key);
        if (!value)
            return {};
        if (!value->is_array())
            typeError(key, QStringLiteral("a list"), *value);
        QStringList out;
        for (const Json& element : *value) {
            // Checked for entries past the limit too: of 20 texts with a limit of 16 the first 16
            // are kept, but a number in 20th place still fails the message.
            if (!element.is_string())
                typeError(key, QStringLiteral("a list of texts"), element);
            if (out.size() < most)
                out << outside_text::cutUtf8(element.get_ref<const std::string&>(), length);
        }
        return out;
    }

    // A boolean or null; null and absent mean true (a complete transfer).
    bool last() const
    {
        const Json* value = find("last");
        if (!value)
            return true;
        if (!value->is_boolean())
            typeError("last", QStringLiteral("a boolean"), *value);
        return value->get<bool>();
    }

    // A required list of objects, each read by the record's own reader.
    template <class Record> QList<Record> records(const char* key) const
    {
        // Looks the key up directly instead of through find, so null is an error here and not a
        // default. A missing key is reported as null, while an empty list is accepted.
        const auto it = map_.find(key);
        if (it == map_.end() || !it->is_array())
            typeError(key, QStringLiteral("a list"), it == map_.end() ? Json() : *it);
        QList<Record> out;
        out.reserve(qsizetype(it->size()));
        for (const Json& element : *it) {
            // One element of the wrong kind fails the whole message; no partial list is returned.
            if (!element.is_object())
                typeError(key, QStringLiteral("a list of maps"), element);
            out.append(Record::fromJson(element));
        }
        return out;
    }

private:
    const Json* find(const char* key) const
    {
        // Makes null and absent the same for the optional fields: both come back as a null
        // pointer, and the caller then takes its default.
        const auto it = map_.find(key);
        return it == map_.end() || it->is_null() ? nullptr : &*it;
    }

    // Never returns, which lets the callers use the value right after their check without a branch
    // of their own.
    [[noreturn]] void typeError(const char* key, const QString& expected, const Json& actual) const
    {
        throw SyncWireError(SyncWireError::Kind::Type,
            QStringLiteral("Sync wire \"%1\": \"%2\" must be %3, not %4")
                .arg(type_, QLatin1String(key), expected, RecordReader::kindName(actual)));
    }

    const Json& map_;
    QString type_;
};

// The longest wait a peer may announce for its user's answer: an hour is past any question's own
// time, so a larger number says nothing more.
constexpr int kMaxAskingSeconds = 3600;

} // namespace

// Each branch fills its struct by position, so the reads must follow the order in which the fields
// are declared. Swapping two neighbouring texts, such as fromDevice and data, would still compile
// and put each value in the wrong field.
SyncWireMessage SyncWireMessage::parse(const Json& map)
{
    if (!map.is_object())
        throw SyncWireError(SyncWireError::Kind::Type,
            QStringLiteral("Sync wire message must be an object, not %1").arg(RecordReader::kindName(map)));
    const auto typeIt = map.find("type");
    if (typeIt == map.end() || !typeIt->is_string())
        throw SyncWireError(SyncWireError::Kind::Type,
            QStringLiteral("Sync wire \"type\" must be text, not %1")
                .arg(typeIt == map.end() ? QStringLiteral("missing") : RecordReader::kindName(*typeIt)));
    // The kinds are compared with this full text; the cut copy serves only error messages. An
    // overlong type can thus not become a known one by being shortened.
    const std::string& type = typeIt->get_ref<const std::string&>();
    const QString typeText = outside_text::cutUtf8(type, outside_text::kNameLength);
    const FieldReader read(map, typeText);
    using namespace sync_wire_defaults;
    constexpr qsizetype kName = outside_text::kNameLength;

    if (type == PolicyOfferMessage::kType)
        return PolicyOfferMessage { read.shortText("policy", policy(), kName),
            read.shortText("fromDevice", fromDevice(), kName),
            read.shortTexts("knows", PolicyOfferMessage::kMaxKnown, kName) };
    if (type == PolicyMessage::kType)
        return PolicyMessage { read.shortText("policy", policy(), kName),
            read.shortText("fromDevice", fromDevice(), kName) };
    if (type == KillerFileMessage::kType)
        return KillerFileMessage { read.text("data", killerData()) };
    // With "data" and "last" both left out this reads as an empty chunk that closes the run.
    if (type == SnapshotExchangeMessage::kType)
        return SnapshotExchangeMessage { read.shortText("fromDevice", fromDevice(), kName),
            read.text("data", {}), read.last() };
    if (type == OverwriteSnapshotMessage::kType)
        return OverwriteSnapshotMessage { read.shortText("fromDevice", fromDevice(), kName),
            read.text("data", {}), read.last() };
    // Settings and conversations have no "last": each list is complete in one message.
    if (type == SettingsMessage::kType)
        return SettingsMessage { read.records<ConversationSettings>("settings") };
    if (type == ConversationsMessage::kType)
        return ConversationsMessage { read.records<Conversation>("conversations") };
    if (type == BackupsMessage::kType)
        return BackupsMessage { read.shortText("fromDevice", fromDevice(), kName),
            read.shortText("fileName", backupFileName(), outside_text::kFileNameLength),
            read.text("data", {}), read.last() };
    if (type == SummariesMessage::kType)
        return SummariesMessage { read.records<SessionSummary>("summaries"), read.last() };
    if (type == MemoriesMessage::kType)
        return MemoriesMessage { read.records<ImportantMemory>("memories"), read.last() };
    if (type == ViewsMessage::kType)
        return ViewsMessage { read.records<CompactionView>("views"), read.last() };
    if (type == DeltaMessage::kType)
        return DeltaMessage { read.records<ChatMessage>("messages"), read.last() };
    if (type == VectorSummaryMessage::kType)
        return VectorSummaryMessage { read.records<VectorSummaryEntry>("entries"), read.last() };
    // A bye without "error", or with null there, reports success; a value that is not text throws
    // instead of being taken for either.
    if (type == ByeMessage::kType)
        return ByeMessage { read.optionalShortText("error", outside_text::kMessageLength) };
    if (type == MergedMessage::kType)
        return MergedMessage { read.optionalShortText("error", outside_text::kMessageLength) };
    if (type == AskingMessage::kType) {
        // A default-made message lends its own initial values, so that 180 seconds and the
        // "policy" question are stated only in the struct.
        const AskingMessage fallbacks;
        return AskingMessage { read.shortText("question", fallbacks.question, kName),
            read.shortText("fromDevice", fromDevice(), kName),
            read.count("seconds", fallbacks.seconds, kMaxAskingSeconds),
            read.shortText("fallback", policy(), kName) };
    }
    // Format and not Type: the message is well formed, but its kind is one this build does not
    // read. The comparison is exact, so "Bye" ends here as well.
    throw SyncWireError(SyncWireError::Kind::Format, QStringLiteral("Unknown sync wire type: ") + typeText);
}

Json SyncWireMessage::toJson() const
{
    return std::visit([](const auto& message) { return message.toJson(); }, kind_);
}

QString SyncWireMessage::type() const
{
    // Gives the same constant that parse compares with and toJson writes, so the three agree for
    // each kind.
    return std::visit([](const auto& message) { return QString::fromLatin1(message.kType); }, kind_);
}
