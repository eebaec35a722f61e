/*
 * Turns stored font records into the family names that message text is drawn with. resolve()
 * merges a conversation's settings with the global records, and familyFor() picks from that result
 * by role and speaker. Conversation and member records arrive as JSON text and pass through
 * decodeFontFamily(), which turns a parse failure into no family; global records are already
 * parsed and go straight to familyOf().
 */
#include "features/chat/ui/screen/message_fonts.h"

namespace {

std::optional<QString> familyOf(const Json& record)
{
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find("family");
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<QString> MessageFonts::decodeFontFamily(const std::optional<QString>& record)
{
    if (!record || record->isEmpty())
        return std::nullopt;
    try {
        return familyOf(jsonParse(*record));
    } catch (...) {
        return std::nullopt;
    }
}

MessageFonts MessageFonts::resolve(const std::optional<ConversationSettings>& settings,
    const std::optional<Json>& globalAi, const std::optional<Json>& globalUser)
{
    MessageFonts out;
    if (settings)
        out.aiFamily = decodeFontFamily(settings->aiFont());
    // A conversation record that is absent or can't be decoded leaves the family unset, so the
    // global record steps in for both cases.
    if (!out.aiFamily && globalAi)
        out.aiFamily = familyOf(*globalAi);
    if (settings)
        out.userFamily = decodeFontFamily(settings->userFont());
    if (!out.userFamily && globalUser)
        out.userFamily = familyOf(*globalUser);
    if (settings && settings->groupAiFonts()) {
        try {
            const Json map = jsonParse(*settings->groupAiFonts());
            if (map.is_object()) {
                // The records stay JSON text here; familyFor() decodes one when a message of that
                // speaker asks for it.
                for (auto it = map.begin(); it != map.end(); ++it) {
                    if (it.value().is_string())
                        out.groupFonts.insert(QString::fromStdString(it.key()),
                            QString::fromStdString(it.value().get<std::string>()));
                }
            }
        } catch (...) {
            out.groupFonts.clear();
        }
    }
    return out;
}

std::optional<QString> MessageFonts::familyFor(const ChatMessage& message, bool isGroup) const
{
    if (message.role() == MessageRole::user)
        return userFamily;
    // A member record without a usable family gives the default font here, not aiFamily.
    if (isGroup && message.speakerId() && groupFonts.contains(*message.speakerId()))
        return decodeFontFamily(groupFonts.value(*message.speakerId()));
    return aiFamily;
}
