#pragma once

#include "export/batch_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// The outcome of one cloud sync run as the shell reports it: a message when the run was
// refused or failed (shown as it stands), else the one-line summary of what was merged.
struct ShellSyncOutcome {
    std::optional<QString> message;
    QString summary;
};

// Where the shells (desktop and narrow) reach screens and services that live elsewhere. The app's
// wiring fills them (makeShellHooks) and hands them to the shell it builds; a hook left empty
// gets the shell's stand-in: a placeholder pane, or a toast saying the function is not available
// yet.
struct ShellHooks {
    // The chat pane of one conversation, started at a message when `jumpToMessageId` is set.
    std::function<QWidget*(const QString& conversationId, const QString& jumpToMessageId, QWidget* parent)>
        chatPane;
    // The export sheet of one conversation.
    std::function<void(QWidget* context, const QString& conversationId)> showExport;
    // Several conversations into one file; empty: exportConversationsByIds.
    std::function<QCoro::Task<BatchExportResult>(QStringList ids)> batchExport;
    // The import sheet.
    std::function<void(QWidget* context)> showImport;
    // The create dialog: the new conversation's id, or none when cancelled. Empty: a single
    // conversation "新对话" is created at once.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> createConversation;
    // Middle-pane screens: pairing (peer-to-peer mode), cloud sync (cloud mode), settings.
    std::function<QWidget*(QWidget* parent)> pairingPanel;
    std::function<QWidget*(QWidget* parent)> cloudPanel;
    std::function<QWidget*(QWidget* parent)> settingsPage;
    // The message search results for a non-empty query; `onJump` opens a conversation at a
    // message (the message id may be empty).
    std::function<QWidget*(const QString& query,
        std::function<void(const QString& conversationId, const QString& messageId)> onJump, QWidget* parent)>
        searchResults;
    // What sits at the foot of the navigation rail (the balance); empty: nothing.
    std::function<QWidget*(QWidget* parent)> railFooter;
    // The narrow layout's drawer: the balance row at its foot (empty: nothing), and the global
    // settings opened as a sheet (empty: settingsPage in a sheet).
    std::function<QWidget*(QWidget* parent)> drawerFooter;
    std::function<void(QWidget* context)> showGlobalSettings;
    // One cloud sync run ("一键同步"); failures may throw.
    std::function<QCoro::Task<ShellSyncOutcome>()> oneTapSync;
};
