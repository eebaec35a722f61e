#pragma once

#include "data/models/conversation_settings.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The unsaved working copy of a conversation's behaviour settings: every control of the
// behaviour section edits it, and only "保存设置" writes it back into the settings record.
// An empty value means the global setting applies.
struct BehaviorDraft {
    QString prompt;
    double temperature = 1.0;
    int thinkingEffort = 1;
    // Canonical model id; empty follows the global default model.
    QString model;
    std::optional<qint64> contextLimit;
    std::optional<qint64> maxOutputTokens;
    // Font JSON texts as the settings store them.
    std::optional<QString> aiFont;
    std::optional<QString> userFont;
    // Group chats: member id to font JSON text, in the order the members were first seen.
    QList<QPair<QString, std::optional<QString>>> memberFonts;
    int groupRounds = 2;

    static BehaviorDraft from(const ConversationSettings& settings, const QStringList& memberIds);

    // Takes over the fields that differ between `previous` and `next` (the role prompt, the
    // temperature, the effort, the model and both limits); fonts and rounds keep their edits.
    void takeOver(const ConversationSettings& previous, const ConversationSettings& next);
    // Members not seen yet join the member fonts with no font.
    void addMembers(const QStringList& memberIds);
    std::optional<QString> memberFont(const QString& memberId) const;
    void setMemberFont(const QString& memberId, const std::optional<QString>& font);
    // The member fonts as the JSON text of one object (null for a member without a font).
    QString memberFontsJson() const;

    // `given` with this draft written into it; compression, memory and title stay as given.
    ConversationSettings applyTo(
        const ConversationSettings& given, bool isGroup, const QDateTime& nowUtc) const;
};

// The effort's label, clamped to 0..2: "低（更快更省）", "标准（默认）", "极限（最难问题）".
QString behaviorEffortLabel(int effort);
// What a temperature does, in four bands.
QString behaviorTemperatureDescription(double temperature);
// Which role prompt the next request uses: this conversation's, the global one (cut to 60
// characters), or none.
QString behaviorEffectivePromptNote(const QString& prompt, const QString& globalPrompt);
// The "family" text of a stored font JSON text; none for an absent, blank or unreadable one.
std::optional<QString> behaviorFontFamily(const std::optional<QString>& fontJson);
