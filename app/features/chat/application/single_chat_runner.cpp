/*
 * Carries one single-chat turn from the picked files to the stored reply. The user's row is
 * written before the model is asked, so a turn that fails later still leaves the question in the
 * conversation. The reply is streamed in a loop: a refused feature is switched off for this send
 * and the request goes out again, while other failures leave run() as exceptions. Notices gather
 * along the way and are returned at the end, and memory work is started last without being waited
 * for.
 */
#include "features/chat/application/single_chat_runner.h"

#include "ai/ai_provider.h"
#include "ai/citation_codec.h"
#include "ai/feature_failure.h"
#include "core/files/conversation_file_store.h"
#include "data/models/chat_message.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/ai_authorization.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/chat_error_wording.h"
#include "features/chat/application/context_assembler.h"
#include "features/chat/application/single_memory_extraction.h"
#include "features/chat/application/stream_collection.h"
#include "settings/settings_repository.h"

#include <QSet>

#include <algorithm>
#include <exception>

SingleChatRunner::SingleChatRunner(std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories,
    std::shared_ptr<SettingsRepository> repository, std::shared_ptr<ContextAssembler> assembler,
    PlatformComplianceConfig compliance)
    : m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
    , m_repository(std::move(repository))
    , m_assembler(std::move(assembler))
    , m_compliance(std::move(compliance))
{
}

namespace {

// The first part stands alone and later ones follow a separator, so "A" and then "B" give "A；B".
void addNoticePart(std::optional<QString>& notice, const QString& part)
{
    notice = notice ? *notice + QStringLiteral("；") + part : part;
}

// Takes its arguments by value because run() does not await it: references to run()'s locals could
// dangle once the turn has ended.
QCoro::Task<void> archiveAttachments(QString conversationId, QList<MessageAttachment> attachments)
{
    for (const MessageAttachment& attachment : attachments) {
        const QString path = attachment.localPath().value_or(QString());
        if (path.isEmpty())
            continue;
        // The try sits inside the loop, so one file that cannot be copied does not keep the others
        // from being archived.
        try {
            auto archiving = ConversationFileStore::archive(conversationId, attachment.fileName(), path);
            co_await std::move(archiving);
        } catch (...) {
            // The file manager simply lacks this copy.
        }
    }
}

// Puts the reasoning in front of the answer in a single text, so one row holds both. Without
// reasoning no tags are written; with reasoning "r" the text starts with "<thinking>", "r" and
// "</thinking>" on lines of their own, followed by the encoded answer.
QString assistantContent(const QString& reasoning, const QString& answer, const QList<AiCitation>& citations)
{
    QString content;
    if (!reasoning.isEmpty())
        content = QStringLiteral("<thinking>\n") + reasoning + QStringLiteral("\n</thinking>\n");
    return content + CitationCodec::encode(answer, citations);
}

} // namespace

QCoro::Task<SingleChatResult> SingleChatRunner::run(std::shared_ptr<AiProvider> provider,
    std::shared_ptr<ChatCancelToken> token, SendRequest request, QString modelId,
    ConversationSettings settings, SingleChatCallbacks callbacks)
{
    // Comes before the first upload and the first row, so a failure here leaves neither behind.
    ensureAiAuthorized(*m_repository, m_compliance);
    // These references point into the coroutine's own copy of the request, so they stay valid
    // across every co_await below.
    const QString& conversationId = request.conversationId;
    const QString& deviceId = request.deviceId;
    const QString& text = request.text;

    // The conversation's own prompt wins over the global one, and one made only of spaces counts
    // as none. With neither, the value stays empty.
    std::optional<QString> systemPrompt;
    const QString ownPrompt = settings.systemPrompt().value_or(QString()).trimmed();
    if (!ownPrompt.isEmpty())
        systemPrompt = ownPrompt;
    else if (const QString global = m_repository->globalRolePrompt(); !global.isEmpty())
        systemPrompt = global;

    std::optional<QString> notice;
    QStringList fileIds;
    QList<MessageAttachment> attachments;
    for (const QString& path : request.attachmentPaths) {
        const bool image = isImagePath(path);
        const QString type = image ? QStringLiteral("image") : QStringLiteral("file");
        std::exception_ptr failure;
        try {
            auto uploading = provider->uploadFile(path);
            const UploadedFile uploaded = co_await std::move(uploading);
            fileIds.append(uploaded.id);
            attachments.append(MessageAttachment(type, uploaded.id, uploaded.name, uploaded.mimeType, path));
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed upload does not end the turn. The attachment still joins the row, with the
        // local path in place of an id and no MIME type, but nothing is added to fileIds. With two
        // files of which one fails, the row lists two attachments and fileIds holds one.
        if (failure) {
            const QString name = fileNameOf(path);
            attachments.append(MessageAttachment(type, path, name, std::nullopt, path));
            addNoticePart(notice,
                provider->displayName() + QStringLiteral(" 上传")
                    + (image ? QStringLiteral("图片") : QStringLiteral("文件")) + QStringLiteral("「") + name
                    + QStringLiteral("」失败（") + friendlyChatError(failure)
                    + QStringLiteral("），本次该附件未提交（未更改任何设置，下次会重新尝试）"));
        }
    }

    ChatMessage userRow;
    if (request.askedAgain) {
        // The failed question asked again: one row, now with this text and these files.
        ChatMessage::Changes again;
        again.content = text.trimmed();
        again.attachments = attachments;
        // The copy keeps the id of the old question, so the write below replaces that row and
        // onQuestionStored reports an id already known.
        userRow = request.askedAgain->question.copyWith(again).touch(deviceId);
    } else {
        ChatMessage::CreateOptions userOptions;
        userOptions.attachments = attachments;
        userRow
            = ChatMessage::create(text.trimmed(), conversationId, deviceId, MessageRole::user, userOptions);
    }
    // Must finish before onQuestionStored runs, since that callback promises that the row is
    // stored.
    auto writingUser = m_messages->insertOrMerge(userRow);
    co_await std::move(writingUser);
    if (callbacks.onQuestionStored)
        callbacks.onQuestionStored(userRow.id());
    auto touchingUser = m_conversations->touch(conversationId);
    co_await std::move(touchingUser);

    // Not awaited, so copying large files does not hold up the reply.
    if (!attachments.isEmpty())
        archiveAttachments(conversationId, attachments);

    auto assembling = m_assembler->assemble(
        provider, conversationId, systemPrompt, modelId, text, settings, fileIds, userRow);
    const AssembledContext context = co_await std::move(assembling);
    if (context.notice)
        addNoticePart(notice, *context.notice);
    if (callbacks.onBudget)
        callbacks.onBudget(context.report);

    AiRequestOptions options;
    options.thinking = request.thinking;
    options.webSearch = request.webSearch;
    options.temperature = settings.temperature();
    options.systemPrompt = systemPrompt;
    options.reasoningEffort = settings.reasoningEffort();
    options.maxTokens
        = int(settings.maxOutputTokens().value_or(suggestedMaxOutputTokens(settings.thinkingEffort())));
    // A separate copy that a fallback may clear. fileIds stays as it was, which lets the loop tell
    // files that were dropped from files that were never there.
    QStringList attemptFileIds = fileIds;

    QString answer;
    QString reasoning;
    QList<AiCitation> citations;
    // Features already switched off in this send. A second refusal of the same one means that
    // switching it off did not help, so the error goes out instead of another attempt.
    QSet<AiFeature> handled;
    QSet<QString> disabled;
    int retries = 0;

    // Left by break on success or on a stop, and by a rethrow otherwise. With at most four retries
    // there are at most five attempts.
    while (true) {
        // Each attempt starts from nothing: a failed attempt's partial text is not the answer.
        answer.clear();
        reasoning.clear();
        citations.clear();
        if (callbacks.onAttemptStart)
            callbacks.onAttemptStart();

        // A fresh copy for each attempt, so clearing the attachments does not touch the assembled
        // context. They are cleared only when files were uploaded and a fallback has since dropped
        // them.
        QList<AiMessage> messages = context.messages;
        if (attemptFileIds.isEmpty() && !fileIds.isEmpty() && !messages.isEmpty())
            messages.last().attachments.clear();

        // Catches a stop made before or between attempts. The texts were just cleared, so no
        // assistant row is written then.
        if (token->isCancelled())
            break;

        StreamProgress progress { callbacks.onReasoning, callbacks.onAnswer };
        auto collecting = collectStream(provider, messages, options, token, progress);
        CollectedStream collected = co_await std::move(collecting);
        // Taken over before the failure is looked at, so that a stop in mid-stream still has its
        // partial text to store.
        answer = std::move(collected.answer);
        reasoning = std::move(collected.reasoning);
        citations = std::move(collected.citations);
        const std::exception_ptr failure = collected.failure;
        // A stop outranks a failure: an error that arrives once the token is cancelled is not
        // thrown.
        if (!failure || token->isCancelled())
            break;

        const std::optional<FeatureFailure> recognised = recognizeFeatureFailure(failure);
        if (recognised) {
            const AiFeature feature = recognised->feature();
            if (retries >= 4 || handled.contains(feature))
                std::rethrow_exception(failure);
            handled.insert(feature);
            addNoticePart(notice, recognised->notice());
            // Left empty, these tell the callback that the flag did not change.
            std::optional<bool> thinkingNow;
            std::optional<bool> searchNow;
            if (feature == AiFeature::thinking) {
                options.thinking = false;
                disabled.insert(QStringLiteral("thinking"));
                thinkingNow = false;
            } else if (feature == AiFeature::search) {
                options.webSearch = false;
                disabled.insert(QStringLiteral("search"));
                searchNow = false;
            } else {
                // Any feature other than thinking and search is answered by sending no files.
                attemptFileIds.clear();
            }
            if (callbacks.onFeatureFallback)
                callbacks.onFeatureFallback(*notice, disabled, thinkingNow, searchNow);
            ++retries;
            continue;
        }

        // An unrecognised error is judged by its wording: a text with "400" or "Unsupported" in it
        // may be retried, while "connection timed out" matches no hint and is rethrown.
        const QString errorText = collectErrorText(failure).toLower();
        static const QStringList hints { QStringLiteral("400"), QStringLiteral("invalid"),
            QStringLiteral("unsupported"), QStringLiteral("not supported"), QStringLiteral("parameter") };
        const bool looksLikeFeature = std::any_of(
            hints.begin(), hints.end(), [&](const QString& hint) { return errorText.contains(hint); });
        // Search doubles as the mark for this broad fallback. It is therefore tried once at most,
        // and not at all after a recognised search refusal.
        if (!looksLikeFeature || retries >= 4 || handled.contains(AiFeature::search))
            std::rethrow_exception(failure);
        handled.insert(AiFeature::search);
        // Which feature was refused is unknown, so all three go at once.
        options.thinking = false;
        options.webSearch = false;
        attemptFileIds.clear();
        addNoticePart(notice,
            QStringLiteral("无法识别服务端拒绝的具体功能，本次已关闭深度思考/联网搜索、不提交文件/"
                           "图片后重试（仅本次，未更改设置）"));
        disabled.insert(QStringLiteral("thinking"));
        disabled.insert(QStringLiteral("search"));
        if (callbacks.onFeatureFallback)
            callbacks.onFeatureFallback(*notice, disabled, false, false);
        ++retries;
    }

    const bool cancelled = token->isCancelled();
    const bool hasContent = !answer.isEmpty() || !reasoning.isEmpty();
    // Only a stop with nothing received writes no row. A stop with reasoning alone is stored, and
    // so is a finished reply that came back empty.
    if (!cancelled || hasContent) {
        const ChatMessage reply = ChatMessage::create(
            assistantContent(reasoning, answer, citations), conversationId, deviceId, MessageRole::assistant);
        auto writingReply = m_messages->insertOrMerge(reply);
        co_await std::move(writingReply);
        auto touchingReply = m_conversations->touch(conversationId);
        co_await std::move(touchingReply);
    }
    if (cancelled)
        addNoticePart(notice, QStringLiteral("已停止生成"));

    // A stopped answer may be cut short and is not used for memories. onMemoriesChanged can run
    // after this task has completed, so whatever it captures must still be valid then.
    if (settings.autoMemory() && !cancelled && !answer.isEmpty())
        // Not awaited: the reply is done; the memory work runs behind it on its own queue.
        (void)extractSingleMemory(
            provider, answer, conversationId, deviceId, callbacks.onMemoriesChanged, text);

    co_return SingleChatResult { notice };
}

// Hands the stores to a shared job object and returns the queue's task directly, so the work does
// not depend on this runner, which lives for one send only.
QCoro::Task<void> SingleChatRunner::extractSingleMemory(std::shared_ptr<AiProvider> provider, QString answer,
    QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged, QString userText)
{
    return SingleMemoryExtraction::queue(std::make_shared<SingleMemoryExtraction>(m_memories, m_repository),
        std::move(provider), std::move(answer), std::move(conversationId), std::move(deviceId),
        std::move(onMemoriesChanged), std::move(userText));
}

// The comparison ignores case: "photo.JPG" is an image, "archive.tar.gz" is judged by "gz" and is
// not, and a path without a dot is a file.
bool SingleChatRunner::isImagePath(const QString& path)
{
    static const QStringList images { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("heic") };
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return images.contains(path.mid(dot + 1).toLower());
}

QString SingleChatRunner::fileNameOf(const QString& path)
{
    // A missing separator gives -1, so with neither present the cut is -1 and mid(0) returns the
    // whole path. With both kinds the later one counts: "C:\a/b.png" gives "b.png".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
