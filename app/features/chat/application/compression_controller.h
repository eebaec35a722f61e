#pragma once

#include "base/di/provider.h"
#include "data/models/conversation_settings.h"
#include "features/chat/application/compression_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace di {
class ProviderContainer;
}
struct CompressionControllerCore;

// One conversation's compression: measures what the model sees of it (through its compaction
// view), compresses it into a new view, undoes that, and saves the compression settings. The
// compression sheet holds it (compressionControllerProvider) and draws state().
//
// A run outlives the sheet: closing the sheet mid-compression still stores the view.
class CompressionController : public QObject {
    Q_OBJECT
public:
    CompressionController(di::ProviderContainer& container, QString conversationId);
    ~CompressionController() override;

    const QString& conversationId() const;
    const CompressionState& state() const;

    // The token count of the conversation as the model sees it, also kept as estimatedTokens.
    // Store errors go to the caller.
    QCoro::Task<qint64> estimateTokens();
    // Runs one compression; never throws: refusals and failures come back as the text, which
    // the state's message repeats.
    QCoro::Task<QString> compressNow();
    // Deletes the conversation's view and measures again.
    QCoro::Task<QString> undo();
    QCoro::Task<void> saveSettings(ConversationSettings settings);

Q_SIGNALS:
    void stateChanged(const CompressionState& state);

private:
    std::shared_ptr<CompressionControllerCore> m_core;
};

// By conversation id: its compression controller, dropped with its state when the last holder
// lets go.
extern const di::Family<CompressionController> compressionControllerProvider;
