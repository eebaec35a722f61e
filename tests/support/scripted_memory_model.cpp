/*
 * Plays a chat model on a local HTTP server, choosing replies by words found in the prompt. Tests
 * queue replies under such words, and the handler installed by the constructor looks them up as
 * requests arrive. Streaming requests take their text from a separate queue, whatever the prompt
 * says. The provider handed out points at this server, so the model must outlive its use.
 */
#include "support/scripted_memory_model.h"

#include "ai/generic_open_ai_compatible_provider.h"

ScriptedMemoryModel::ScriptedMemoryModel()
{
    server.start();
    server.setHandler([this](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
        Json body;
        try {
            body = request.json();
        } catch (...) {
            return LocalAiResponse::text("not json", 400);
        }
        if (body.contains("stream") && body.at("stream").is_boolean() && body.at("stream").get<bool>()) {
            // With nothing queued, a stream still gets a short default text instead of an error.
            const QString text = m_streams.empty() ? QStringLiteral("好的") : m_streams.front();
            if (!m_streams.empty())
                m_streams.pop_front();
            return LocalAiResponse::events(
                { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, text)) },
                    { LocalAiServer::done() } });
        }
        const QString prompt = promptOf(request);
        // Scripts are tried in the order their words were first used. One whose queue is spent and
        // that has no standing reply is passed over, so a later match can still answer.
        for (Script& script : m_scripts) {
            if (!prompt.contains(script.words))
                continue;
            // Queued replies go out first, one per request; the standing one takes over when they
            // run out.
            if (!script.queued.empty()) {
                LocalAiResponse response = script.queued.front();
                script.queued.pop_front();
                return response;
            }
            if (script.standing)
                return *script.standing;
        }
        return LocalAiResponse::text("{\"error\":{\"message\":\"unscripted\"}}", 500, "application/json");
    });
}

std::shared_ptr<AiProvider> ScriptedMemoryModel::provider() const
{
    return std::make_shared<GenericOpenAiCompatibleProvider>(QStringLiteral("sk-test"),
        server.baseUrl() + QStringLiteral("/"), QStringLiteral("test-model"), QStringLiteral("测试服务"));
}

// Repeated words share one script, so their replies queue up together. The reference is for
// immediate use: a later append may move the list's elements.
ScriptedMemoryModel::Script& ScriptedMemoryModel::scriptFor(const QString& words)
{
    for (Script& script : m_scripts)
        if (script.words == words)
            return script;
    m_scripts.append(Script { words, {}, std::nullopt });
    return m_scripts.last();
}

void ScriptedMemoryModel::answer(const QString& words, const QString& reply, int delayMs)
{
    LocalAiResponse response = LocalAiResponse::json(LocalAiServer::completion(reply));
    response.headerDelayMs = delayMs;
    scriptFor(words).queued.push_back(response);
}

void ScriptedMemoryModel::answerAlways(const QString& words, const QString& reply)
{
    scriptFor(words).standing = LocalAiResponse::json(LocalAiServer::completion(reply));
}

void ScriptedMemoryModel::fail(const QString& words, int status)
{
    scriptFor(words).queued.push_back(
        LocalAiResponse::text("{\"error\":{\"message\":\"server busy\"}}", status, "application/json"));
}

void ScriptedMemoryModel::trickle(const QString& words, int everyMs)
{
    // The callback holds its own copy of the counter's handle and does not go through `this`.
    scriptFor(words).queued.push_back(
        LocalAiResponse::trickle(&server, everyMs, [letGo = m_tricklesLetGo] { ++*letGo; }));
}

void ScriptedMemoryModel::streamAnswer(const QString& text)
{
    m_streams.push_back(text);
}

// Joins the text of all messages with newlines, so words can match in any of them. Content that is
// not a string is skipped, and a body that is not JSON gives an empty prompt.
QString ScriptedMemoryModel::promptOf(const LocalAiRequest& request)
{
    QStringList texts;
    try {
        const Json body = request.json();
        if (body.contains("messages") && body.at("messages").is_array())
            for (const Json& message : body.at("messages"))
                if (message.is_object() && message.contains("content") && message.at("content").is_string())
                    texts.append(QString::fromStdString(message.at("content").get<std::string>()));
    } catch (...) {
    }
    return texts.join(QLatin1Char('\n'));
}

QStringList ScriptedMemoryModel::prompts(const QString& words) const
{
    QStringList found;
    // Searches what the server recorded, so streamed and unscripted requests are found as well.
    for (const LocalAiRequest& request : server.requests()) {
        const QString prompt = promptOf(request);
        if (prompt.contains(words))
            found.append(prompt);
    }
    return found;
}
