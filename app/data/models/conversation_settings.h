#pragma once

#include "base/json.h"
#include "data/models/sql_row.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The settings of one conversation: a row of `conversation_settings`. An absent optional
// field means the global value applies. Immutable.
class ConversationSettings {
public:
    // Defaults are those of a conversation without stored settings (forNew).
    struct Fields {
        QString conversationId {};
        std::optional<QString> title {};
        std::optional<QString> systemPrompt {};
        double temperature = 1.0;
        // 0 to 2; see reasoningEffort().
        qint64 thinkingEffort = 1;
        bool compressionEnabled = true;
        double compressionThreshold = 0.8;
        std::optional<qint64> contextLimit {};
        qint64 keepRecentCount = 6;
        // Index of a CompressionLevel.
        qint64 compressionLevel = 1;
        double keepRecentRatio = 0.15;
        double keepOldestRatio = 0.10;
        bool suppressCompressionPrompt = false;
        std::optional<QString> model {};
        bool skipFiles = false;
        bool skipImages = false;
        std::optional<qint64> maxOutputTokens {};
        bool autoMemory = true;
        bool memorySync = false;
        std::optional<QString> memoryCode {};
        std::optional<QString> aiFont {};
        std::optional<QString> userFont {};
        // Group chats: JSON text of an object mapping members to font families.
        std::optional<QString> groupAiFonts {};
        qint64 groupRounds = 2;
        std::optional<QDateTime> updatedAt {};
    };

    // Arguments of copyWith. A set clear flag makes its field absent even when a value for
    // it is given too. conversationId, skipFiles and skipImages cannot change; title and
    // updatedAt can be set but not cleared. Nothing is stamped by copyWith itself.
    struct Changes {
        std::optional<QString> title {};
        std::optional<QString> systemPrompt {};
        std::optional<double> temperature {};
        std::optional<qint64> thinkingEffort {};
        std::optional<bool> compressionEnabled {};
        std::optional<double> compressionThreshold {};
        std::optional<qint64> contextLimit {};
        std::optional<qint64> keepRecentCount {};
        std::optional<qint64> compressionLevel {};
        std::optional<double> keepRecentRatio {};
        std::optional<double> keepOldestRatio {};
        std::optional<bool> suppressCompressionPrompt {};
        std::optional<QString> model {};
        std::optional<qint64> maxOutputTokens {};
        std::optional<bool> autoMemory {};
        std::optional<bool> memorySync {};
        std::optional<QString> memoryCode {};
        std::optional<QString> aiFont {};
        std::optional<QString> userFont {};
        std::optional<QString> groupAiFonts {};
        std::optional<qint64> groupRounds {};
        std::optional<QDateTime> updatedAt {};
        bool clearSystemPrompt = false;
        bool clearContextLimit = false;
        bool clearModel = false;
        bool clearMaxOutputTokens = false;
        bool clearMemoryCode = false;
        bool clearAiFont = false;
        bool clearUserFont = false;
        bool clearGroupAiFonts = false;
    };

    ConversationSettings() = default;
    explicit ConversationSettings(Fields fields);

    // The settings of a conversation that has none stored.
    static ConversationSettings forNew(const QString& conversationId);

    const Fields& fields() const { return f_; }
    const QString& conversationId() const { return f_.conversationId; }
    const std::optional<QString>& title() const { return f_.title; }
    const std::optional<QString>& systemPrompt() const { return f_.systemPrompt; }
    double temperature() const { return f_.temperature; }
    qint64 thinkingEffort() const { return f_.thinkingEffort; }
    bool compressionEnabled() const { return f_.compressionEnabled; }
    double compressionThreshold() const { return f_.compressionThreshold; }
    const std::optional<qint64>& contextLimit() const { return f_.contextLimit; }
    qint64 keepRecentCount() const { return f_.keepRecentCount; }
    qint64 compressionLevel() const { return f_.compressionLevel; }
    double keepRecentRatio() const { return f_.keepRecentRatio; }
    double keepOldestRatio() const { return f_.keepOldestRatio; }
    bool suppressCompressionPrompt() const { return f_.suppressCompressionPrompt; }
    const std::optional<QString>& model() const { return f_.model; }
    bool skipFiles() const { return f_.skipFiles; }
    bool skipImages() const { return f_.skipImages; }
    const std::optional<qint64>& maxOutputTokens() const { return f_.maxOutputTokens; }
    bool autoMemory() const { return f_.autoMemory; }
    bool memorySync() const { return f_.memorySync; }
    const std::optional<QString>& memoryCode() const { return f_.memoryCode; }
    const std::optional<QString>& aiFont() const { return f_.aiFont; }
    const std::optional<QString>& userFont() const { return f_.userFont; }
    const std::optional<QString>& groupAiFonts() const { return f_.groupAiFonts; }
    qint64 groupRounds() const { return f_.groupRounds; }
    const std::optional<QDateTime>& updatedAt() const { return f_.updatedAt; }

    // "low", "high" or "max" for a thinking effort of 0, 1, 2 (clamped into that range).
    QString reasoningEffort() const;

    ConversationSettings copyWith(const Changes& changes) const;

    // Keys in column order; absent optional fields are left out; flags 1/0, reals as reals.
    Json toJson() const;
    // "conversation_id" is required; every other key may be missing or null and then takes
    // its default (except that a missing "compression_enabled" reads as off). A value of the
    // wrong kind throws RecordFormatError.
    static ConversationSettings fromJson(const Json& map);

    SqlRow toRow() const;
    static ConversationSettings fromRow(const SqlRow& row);
    // A row that fromRow refuses, read one field at a time: every readable field keeps its
    // stored value, every other takes its default and is named in `unreadable`, so that saving
    // the result back loses only what could not be read anyway.
    static ConversationSettings fromRowFieldByField(
        const SqlRow& row, const QString& conversationId, QStringList& unreadable);

private:
    Fields f_;
};
