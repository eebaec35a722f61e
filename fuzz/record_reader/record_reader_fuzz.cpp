// Reads any JSON object as each kind of record, in the map form a peer sends and in the row
// form the database holds. A record that reads must write back to the same map and read again
// to the same record, in both forms: what a sync or a backup stores is what it received.
#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conflict_record.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/message_attachment.h"
#include "data/models/record_format_error.h"
#include "data/models/session_summary.h"
#include "data/models/sql_row.h"
#include "data/models/vector_clock.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record> void readAsMap(const Json& map)
{
    Json written;
    try {
        written = Record::fromJson(map).toJson();
    } catch (const RecordFormatError&) {
        return;
    }
    if (Record::fromJson(written).toJson() != written)
        std::abort();
}

template <typename Record> void readAsRow(const Json& map)
{
    Json written;
    try {
        written = Record::fromRow(jsonToSqlRow(map)).toJson();
    } catch (const RecordFormatError&) {
        return;
    }
    if (Record::fromRow(Record::fromJson(written).toRow()).toJson() != written)
        std::abort();
}

template <typename Record> void readBoth(const Json& map)
{
    readAsMap<Record>(map);
    readAsRow<Record>(map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json map;
    try {
        map = jsonParse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const JsonParseError&) {
        return 0;
    }
    if (!map.is_object())
        return 0;
    readBoth<ChatMessage>(map);
    readBoth<CompactionView>(map);
    readBoth<ConflictRecord>(map);
    readBoth<Conversation>(map);
    readBoth<ConversationSettings>(map);
    readBoth<ImportantMemory>(map);
    readBoth<SessionSummary>(map);
    readAsMap<MessageAttachment>(map);
    readAsMap<VectorClock>(map);
    return 0;
}
