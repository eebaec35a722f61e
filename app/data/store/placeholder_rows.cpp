/*
 * Judges stored rows by what their models read from them: blank summary text, settings equal to
 * the defaults, or an empty view.
 */
#include "data/store/placeholder_rows.h"

#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"
#include "data/models/record_format_error.h"

namespace PlaceholderRows {

bool summary(const SqlRow& row)
{
    return row.value(QStringLiteral("summary_text")).toString().isEmpty();
}

bool settings(const SqlRow& row, const QString& conversationId)
{
    try {
        const ConversationSettings stored = ConversationSettings::fromRow(row);
        // The stored time is copied into the defaults, so a row differing from them in updatedAt
        // alone still counts as a placeholder.
        const ConversationSettings none
            = ConversationSettings::forNew(conversationId).copyWith({ .updatedAt = stored.updatedAt() });
        return stored.toRow() == none.toRow();
    } catch (const RecordFormatError&) {
        return false;
    }
}

bool view(const SqlRow& row)
{
    try {
        return CompactionView::fromRow(row).isEmpty();
    } catch (const RecordFormatError&) {
        return false;
    }
}

} // namespace PlaceholderRows
