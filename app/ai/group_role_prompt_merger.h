#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace di {
class ProviderContainer;
}
class AiProvider;

// One role prompt for a group member whose conversation shares its memory code with others and
// so has several. The model merges the set once; the answer (or, when the model cannot help, the
// prompts joined with a rule) is kept in the preferences under a digest of the set, so the same
// set in any order is never sent again.
class GroupRolePromptMerger {
public:
    // The client that merges a set, asked for only when the set is not cached yet. It may throw
    // or give none; the prompts joined with a rule serve then.
    using ClientSource = std::function<QCoro::Task<std::shared_ptr<AiProvider>>()>;

    // The cache lives in the preferences of `container`.
    GroupRolePromptMerger(di::ProviderContainer* container, ClientSource client);

    // "" for no prompt, the prompt itself for one. Fails only when the preferences cannot be
    // opened or the new cache entry cannot be written.
    QCoro::Task<QString> merge(QStringList prompts);

    // Trimmed, blanks and repeats dropped, first occurrence order kept.
    static QStringList distinctPrompts(const QStringList& prompts);
    // MD5 (32 lower-case hex digits) of the sorted prompts joined with U+0000.
    static QString cacheKey(const QStringList& distinct);

    static inline const QString cachePreferenceKey = QStringLiteral("morrowick.group_role_prompt_merged.v1");
    static inline const QString fallbackSeparator = QStringLiteral("\n\n---\n\n");

private:
    QPointer<di::ProviderContainer> m_container;
    ClientSource m_client;
};
