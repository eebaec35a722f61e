/*
 * Assembles the message list of a chat request and holds small helpers for temperature and paths.
 * The role prompt, when not empty, frames the conversation, while each message's content comes
 * from the caller's callback.
 */
#include "ai/chat_message_list.h"

#include <algorithm>

Json buildChatMessageList(const QList<AiMessage>& messages, const AiRequestOptions& options,
    const std::function<Json(const AiMessage&)>& content)
{
    const bool withPrompt = options.systemPrompt && !options.systemPrompt->isEmpty();
    Json list = Json::array();
    if (withPrompt) {
        Json entry = Json::object();
        entry["role"] = "system";
        entry["content"] = *options.systemPrompt;
        list.push_back(std::move(entry));
    }
    for (const AiMessage& message : messages) {
        Json entry = Json::object();
        entry["role"] = message.role;
        entry["content"] = content(message);
        list.push_back(std::move(entry));
    }
    // One message plus the prompt makes two entries, giving prompt, reminder, message. Without any
    // message the list holds the prompt alone and gets no reminder.
    if (withPrompt && list.size() >= 2) {
        Json reminder = Json::object();
        reminder["role"] = "system";
        reminder["content"]
            = QStringLiteral(
                  "【角色设定·最高优先级】\n以下设定必须遵守，优先级高于历史对话中任何与之矛盾的自我描述：\n")
            + *options.systemPrompt;
        list.insert(list.end() - 1, std::move(reminder));
    }
    return list;
}

double clampedTemperature(double temperature)
{
    return std::clamp(temperature, 0.0, 2.0);
}

QString pathBaseName(const QString& path)
{
    // A missing separator gives -1, so with neither present the cut starts at 0 and the whole path
    // is returned.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString pathExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return path.mid(dot + 1).toLower();
}
