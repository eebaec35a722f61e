#pragma once

#include "support/local_ai_server.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>

class AiProvider;

// The local AI server scripted for the memory calls: each non-streamed request is answered by
// the first script whose words occur in its prompt (system and user texts together), queued
// answers first and once each, then the standing answer. Unscripted prompts get a 500 error.
class ScriptedMemoryModel {
public:
    ScriptedMemoryModel();

    // A real OpenAI-compatible client of the server.
    std::shared_ptr<AiProvider> provider() const;

    void answer(const QString& words, const QString& reply, int delayMs = 0);
    void answerAlways(const QString& words, const QString& reply);
    void fail(const QString& words, int status = 500);
    // Answers with a blank every `everyMs` and nothing else, as a service under load may, until the
    // client lets the connection go.
    void trickle(const QString& words, int everyMs);
    // Trickling answers whose client has let them go.
    int tricklesLetGo() const { return *m_tricklesLetGo; }
    // A streamed chat answer for requests that ask for a stream.
    void streamAnswer(const QString& text);

    // The prompts of the requests whose prompt contains `words`, in order.
    QStringList prompts(const QString& words) const;
    int calls(const QString& words) const { return int(prompts(words).size()); }

    LocalAiServer server;

    // Every prompt's texts (system then user), joined by a line feed.
    static QString promptOf(const LocalAiRequest& request);

private:
    struct Script {
        QString words;
        std::deque<LocalAiResponse> queued;
        std::optional<LocalAiResponse> standing;
    };
    Script& scriptFor(const QString& words);

    QList<Script> m_scripts;
    std::deque<QString> m_streams;
    std::shared_ptr<int> m_tricklesLetGo = std::make_shared<int>(0);
};
