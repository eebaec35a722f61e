/*
 * Lets the user pick a chat log, turns it into messages to look over, and writes them to the
 * stores on confirmation. pickFile() sends a ZIP to importZip(), which hands over to the wizard,
 * and anything else to parsePicked(); text that is not JSON goes on to analyzeRawText(), where a
 * model works out the layout. remark() redoes that step from passages the user marks, and commit()
 * writes what messages_ holds at that moment. The steps are coroutines that share the sheet's
 * fields, so each looks at a QPointer after waiting before it uses them again. Work that may take
 * long gets copies of its input and runs in the background.
 */
#include "features/import/ui/import_sheet.h"

#include "base/di/provider_container.h"
#include "base/run_in_background.h"
#include "features/import/ui/deepseek_zip_import_wizard.h"
#include "features/import/ui/manual_anchor_sheet.h"
#include "import/deepseek_zip_import.h"
#include "import/import_backup.h"
#include "import/import_format_analyzer.h"
#include "import/import_format_error.h"
#include "import/import_interrupted.h"
#include "import/import_orchestrator.h"
#include "import/import_zip_archive.h"
#include "import/spec_based_importer.h"
#include "platform/file_dialogs.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/warning_strip.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// These two are constants because parsePicked() compares the status with them: as long as one of
// them is still showing, no later step has reported its own result.
const QString kParsing = QStringLiteral("解析中…");
const QString kAnalyzing = QStringLiteral("正在自动识别聊天记录排版…");

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// ImportFormatError carries its own QString message, which is preferred over what(); other
// exceptions have their what() read as UTF-8.
QString errorText(const std::exception& error)
{
    if (const auto* format = dynamic_cast<const ImportFormatError*>(&error))
        return format->message();
    return QString::fromUtf8(error.what());
}

} // namespace

ImportSheet::ImportSheet(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("ImportSheet"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new ui::SheetHeader(QStringLiteral("导入对话")));
    root->addWidget(new ui::Divider());

    auto* scroll = new ui::ScrollArea();
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);

    column->addWidget(new ui::Label(
        QStringLiteral(
            "支持 DeepSeek 导出的 JSON / ZIP 完整包，或普通文本对话记录。AI 群聊请用 .teamJson "
            "文件导入（自动识别群聊成员与角色）；选 ZIP 后可按需勾选要导入的会话与附件（默认不勾选）；"
            "导入不压缩原文、不生成记忆点。"),
        ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    auto* cost = new ui::WarningStrip(ui::Icon::info,
        QStringLiteral(
            "费用提醒：导入后的前几次对话会消耗较多余额——新对话没有上下文缓存，服务端需要重新处理整段历史。"
            "建议先观察前几轮的 token 用量再继续长聊。"));
    cost->setObjectName(QStringLiteral("ImportCostReminder"));
    column->addWidget(cost);

    fileCard_ = new ui::Card();
    fileCard_->setObjectName(QStringLiteral("ImportFileCard"));
    // The whole card is the button: a click anywhere on it starts pickFile().
    fileCard_->setClickable(true);
    fileCard_->setTone(ui::Card::Tone::soft);
    fileCard_->setPadding(16);
    auto* fileRow = new QHBoxLayout();
    fileRow->setSpacing(12);
    fileRow->addWidget(new ui::IconView(ui::Icon::upload, ui::ColorRole::primary, 24));
    fileLabel_ = new ui::Label(QStringLiteral("点击选择对话文件（.json / .teamJson / .txt / .md / .zip）"),
        ui::TextStyle::body, ui::ColorRole::textPrimary);
    fileLabel_->setObjectName(QStringLiteral("ImportFileName"));
    fileRow->addWidget(fileLabel_, 1);
    fileCard_->column()->addLayout(fileRow);
    connect(fileCard_, &ui::Card::clicked, this, [this] { pickFile(); });
    column->addWidget(fileCard_);

    // An empty column kept apart from the fixed parts above it, so that what depends on the state
    // has its own place between the file card and the stretch.
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(16);
    column->addLayout(body_);
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);
    // Called last, when the layouts and labels created above exist.
    refresh();
}

ui::BottomSheet* ImportSheet::open(QWidget* context, di::ProviderContainer* container)
{
    ui::BottomSheetOptions options;
    options.initial = 0.75;
    options.min = 0.25;
    options.max = 0.92;
    return ui::BottomSheet::open(context, new ImportSheet(container), options);
}

// Fills the sheet with the surface colour itself, because a plain QWidget subclass does not paint
// a background of its own choosing.
void ImportSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
}

// Counts the messages as they stand now, so a role swapped on the sheet changes the result. Gives
// 0 before a file has been parsed.
int ImportSheet::countOf(MessageRole role) const
{
    if (!messages_)
        return 0;
    int n = 0;
    for (const ChatMessage& m : *messages_)
        n += m.role() == role ? 1 : 0;
    return n;
}

// The limit applies to the line alone; the leading mark and the "…" come on top. A line of exactly
// kUnclassifiedLineChars characters is shown whole.
QString ImportSheet::unclassifiedLineText(const QString& line)
{
    if (line.size() > kUnclassifiedLineChars)
        return QStringLiteral("· ") + line.left(kUnclassifiedLineChars) + QStringLiteral("…");
    return QStringLiteral("· ") + line;
}

// Each run of white space, line breaks included, becomes one space before the length is measured,
// so "a\n\n  b" counts as the three characters of "a b". Leading white space is not trimmed but
// shrinks to one space. The text is for display; the message keeps its content.
QString ImportSheet::reviewText(const QString& content)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = content;
    text.replace(space, QStringLiteral(" "));
    if (text.size() > kReviewChars)
        return text.left(kReviewChars) + QStringLiteral("…");
    return text;
}

// Stores the status without calling refresh(), so that a caller can change several fields first
// and refresh once. A new caller has to see to that refresh itself.
void ImportSheet::setStatus(const QString& status, bool failed)
{
    status_ = status;
    statusFailed_ = failed;
}

void ImportSheet::setPanelExpanded(bool expanded)
{
    panelExpanded_ = expanded;
    refresh();
}

// Swaps the role in the pending list, which is the list commit() copies, so the swap reaches the
// store. A user message becomes the assistant's; one with any other role becomes the user's. An
// index outside the list, or a call before any messages exist, does nothing.
void ImportSheet::toggleMessageRole(int index)
{
    if (!messages_ || index < 0 || index >= messages_->size())
        return;
    const ChatMessage& m = (*messages_)[index];
    const MessageRole swapped = m.role() == MessageRole::user ? MessageRole::assistant : MessageRole::user;
    (*messages_)[index] = m.copyWith({ .role = swapped });
    refresh();
}

// Checks for a usable API key before showing the file dialog, then resets the pending messages and
// follows the path by its extension. Cancelling the dialog leaves the earlier file, messages and
// status as they were.
QCoro::Task<void> ImportSheet::pickFile()
{
    QPointer<ImportSheet> self(this);
    di::ProviderContainer* container = container_;
    bool configured = false;
    try {
        auto reading = container->readAsync(apiKeyConfiguredProvider);
        configured = co_await std::move(reading);
    } catch (const std::exception&) {
        // Failing to read the setting counts as not configured: the user gets the same request to
        // set up a key.
        configured = false;
    }
    if (!self)
        co_return;
    if (!configured) {
        showAppToast(this, QStringLiteral("请先到「全局设置」配置可用的大模型 API Key，再导入对话"),
            std::chrono::seconds(5), true);
        co_return;
    }
    QStringList picked;
    try {
        FileDialogs::OpenRequest request;
        request.title = QStringLiteral("选择对话文件");
        request.extensions = { QStringLiteral("json"), QStringLiteral("teamJson"), QStringLiteral("txt"),
            QStringLiteral("md"), QStringLiteral("zip") };
        auto opening = FileDialogs::openInLastFolder(std::move(request));
        picked = co_await std::move(opening);
    } catch (const std::exception& error) {
        // The dialog may fail after the sheet is gone, so the pointer is checked in the handler as
        // well, before the status is touched.
        if (self) {
            setStatus(QStringLiteral("解析失败：") + errorText(error), true);
            refresh();
        }
        co_return;
    }
    if (!self || picked.isEmpty())
        co_return;
    const QString path = picked.first();
    fileName_ = QFileInfo(path).fileName();
    setStatus(kParsing);
    // Dropped before the new file is read: commit() refuses to run without messages, so the
    // previous file's messages cannot be written under the new file's name.
    messages_.reset();
    refresh();
    // Compared in lower case, so "Export.ZIP" takes this path too.
    if (fileName_->toLower().endsWith(QStringLiteral(".zip"))) {
        auto importing = importZip(path);
        co_await std::move(importing);
        co_return;
    }
    auto parsing = parsePicked(path);
    co_await std::move(parsing);
}

// Expects fileName_ to be set, as pickFile() does just before the call. The path is taken by
// value, so the coroutine keeps its own copy through the waits. The new fields are filled in after
// parsing has succeeded; on an error the sheet stays without messages and shows the reason.
QCoro::Task<void> ImportSheet::parsePicked(QString path)
{
    QPointer<ImportSheet> self(this);
    di::ProviderContainer* container = container_;
    const QString name = *fileName_;
    try {
        // The store and the device id are fetched here and captured by value below, so the
        // background job touches neither the sheet nor the container.
        auto storeReading = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(storeReading);
        auto identityReading = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identityReading);
        // Reading and parsing a large log takes a while: off the UI thread.
        auto parsing = runInBackground<ParseResult>([store, deviceId = identity.deviceId, path, name] {
            QFile file(path);
            // The size comes from the file system before the file is opened, so a file over the
            // limit is turned down without being read into memory.
            if (file.size() > ImportOrchestrator::kMaxFileBytes)
                throw ImportFormatError(ImportOrchestrator::tooLargeMessage(file.size()));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error((QStringLiteral("无法读取文件：") + path + QStringLiteral("（")
                    + file.errorString() + QStringLiteral("）"))
                                             .toStdString());
            const ImportOrchestrator orchestrator(store, deviceId);
            return orchestrator.parseBytes(file.readAll(), name);
        });
        ParseResult result = co_await std::move(parsing);
        if (!self)
            co_return;
        QList<ChatMessage> messages;
        if (result.jsonResult) {
            messages = result.jsonResult->messages;
            // A batch file: the messages of every conversation in it, each under its own id.
            for (const DeepSeekImportResult& more : std::as_const(result.moreJsonResults))
                messages.append(more.messages);
        } else if (result.plainResult) {
            messages = result.plainResult->messages;
        }
        // The id comes from the JSON result, else from the plain reader, else it is new. An empty
        // id is replaced as well, so that the messages and the conversation created for them have
        // an id to share.
        QString id = result.jsonResult ? result.jsonResult->conversationId
            : result.plainResult       ? result.plainResult->conversationId
                                       : newId();
        if (id.isEmpty())
            id = newId();
        // A JSON title wins, then the file name. A title that is present but empty falls to the
        // fixed text and not to the file name.
        QString title = result.jsonResult && result.jsonResult->title ? *result.jsonResult->title : name;
        if (title.isEmpty())
            title = QStringLiteral("导入会话");
        rawText_ = result.rawText;
        unclassified_.clear();
        analysisFailed_ = false;
        // JSON already says who spoke, so only other text with something besides white space goes
        // to the model. The id chosen above is passed along, so the messages from the analysis
        // belong to the same conversation.
        if (!result.jsonResult && rawText_ && !rawText_->trimmed().isEmpty()) {
            // Nothing is offered for confirmation while the model reads the layout: the
            // messages to write are the ones the analysis leads to, never the plain reader's.
            parseResult_.reset();
            auto analysing = analyzeRawText(*rawText_, id);
            messages = co_await std::move(analysing);
            if (!self)
                co_return;
        }
        messages_ = messages;
        parseResult_ = std::move(result);
        conversationId_ = id;
        title_ = title;
        // Replaces the status only while it is one of the two waiting texts. After an analysis it
        // already says how the layout was recognised, or warns that the roles may be wrong, and a
        // plain "解析完成" would hide that.
        if (!messages_->isEmpty() && (status_ == kParsing || status_ == kAnalyzing)) {
            setStatus(QStringLiteral("解析完成：共 ") + QString::number(messages_->size())
                + QStringLiteral(" 条消息，点「导入」写入。"));
        }
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        setStatus(QStringLiteral("解析失败：") + errorText(error), true);
    }
    refresh();
}

// Asks the model for a layout and parses the text with it; when that yields fewer than two
// messages, parses again with a default spec and opens the way to manual marking. Returns the
// messages and leaves storing them to parsePicked(), but sets the status and the analysis fields
// itself. An empty list can also mean that the sheet is gone, so the caller must check its own
// pointer before using it.
QCoro::Task<QList<ChatMessage>> ImportSheet::analyzeRawText(QString raw, QString id)
{
    QPointer<ImportSheet> self(this);
    di::ProviderContainer* container = container_;
    setStatus(kAnalyzing);
    refresh();
    std::optional<ImportFormatSpec> spec;
    try {
        auto obtaining = container->readAsync(aiProviderProvider);
        std::shared_ptr<AiProvider> provider = co_await std::move(obtaining);
        ImportFormatAnalyzer analyzer(provider);
        auto analysing = analyzer.analyze(raw);
        spec = co_await std::move(analysing);
    } catch (const std::exception& error) {
        qWarning("The layout analysis could not start: %s", error.what());
        // A failed request is not a failed import: without a spec, control falls through to the
        // default one below.
        spec.reset();
    }
    if (!self)
        co_return {};
    if (spec) {
        const ImportFormatSpec chosen = *spec;
        auto parsing = runInBackground<SpecParseResult>(
            [raw, id, chosen] { return SpecBasedImporter().parse(raw, id, chosen); });
        SpecParseResult parsed = co_await std::move(parsing);
        if (!self)
            co_return {};
        // Two messages are the least that count as a recognised layout. A spec that finds one, say
        // by taking the whole log as a single message, is dropped along with its unclassified
        // lines.
        if (parsed.messages.size() >= 2) {
            unclassified_ = parsed.unclassifiedLines;
            QString status = QStringLiteral("自动识别完成：解析出 ") + QString::number(parsed.messages.size())
                + QStringLiteral(" 条消息");
            if (spec->note && !spec->note->isEmpty())
                status += QStringLiteral("（") + *spec->note + QStringLiteral("）");
            setStatus(status);
            co_return parsed.messages;
        }
    }
    // An empty spec stands for the built-in rules. This parse runs when the model gave no spec and
    // also when its spec found too little.
    auto parsing = runInBackground<SpecParseResult>(
        [raw, id] { return SpecBasedImporter().parse(raw, id, ImportFormatSpec {}); });
    SpecParseResult fallback = co_await std::move(parsing);
    if (!self)
        co_return {};
    // Set even when the built-in rules found messages: their roles are a provisional guess, so
    // manual marking has to stay on offer.
    analysisFailed_ = true;
    panelExpanded_ = true;
    if (!fallback.messages.isEmpty()) {
        setStatus(QStringLiteral("自动识别效果不佳，已用内置规则临时解析出 ")
            + QString::number(fallback.messages.size())
            + QStringLiteral(" 条。\n⚠ 若角色不对，请用下方红框里的「手动标注」修正后再导入。"));
    } else {
        setStatus(QStringLiteral("自动识别失败。⚠ 请用下方红框里的「手动标注」标出两段话后再导入。"), true);
    }
    co_return fallback.messages;
}

// Reads the archive in the background, opens it and lets the wizard do the importing. messages_
// stays unset on this path, so the sheet's own commit() has nothing to write.
QCoro::Task<void> ImportSheet::importZip(QString path)
{
    QPointer<ImportSheet> self(this);
    busy_ = true;
    refresh();
    try {
        // The same limit as a data archive named on the command line, checked before the
        // archive is read into memory.
        ImportZipArchive::checkArchiveFileSize(path);
        auto reading = runInBackground<QByteArray>([path] {
            QFile file(path);
            // A file that cannot be opened gives the same empty array as an empty file, and both
            // end in the "没有可读的 ZIP 内容" message.
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray();
            return file.readAll();
        });
        QByteArray bytes = co_await std::move(reading);
        if (!self)
            co_return;
        if (bytes.isEmpty()) {
            setStatus(QStringLiteral("没有可读的 ZIP 内容"), true);
        } else {
            auto opening = DeepSeekZipImport::open(std::move(bytes));
            DeepSeekZipImport archive = co_await std::move(opening);
            if (!self)
                co_return;
            // The sheet stops being busy before the wizard opens, since from here on the wizard
            // does the work. The session count must be read before the archive is moved into the
            // wizard below.
            busy_ = false;
            setStatus(QStringLiteral("已识别 ") + QString::number(archive.sessions().size())
                + QStringLiteral(" 个会话，请在向导中勾选需要导入的对话。"));
            refresh();
            auto* wizard = new DeepSeekZipImportWizard(this, std::move(archive), container_);
            wizard->open();
            Q_EMIT zipWizardOpened(wizard);
            auto waiting = ui::ModalLayer::waitFor(wizard);
            const int closed = co_await std::move(waiting);
            if (!self)
                co_return;
            // Accepted means that the user finished in the wizard, so the sheet closes with it.
            // Any other way of closing falls through to the end and leaves the sheet open to pick
            // another file.
            if (closed == ui::ModalLayer::Accepted) {
                if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
                    sheet->close(ui::ModalLayer::Accepted);
                co_return;
            }
        }
    } catch (const ImportFormatError& error) {
        if (self)
            setStatus(error.message(), true);
    } catch (const std::exception& error) {
        if (self)
            setStatus(QStringLiteral("ZIP 导入失败：") + QString::fromUtf8(error.what()), true);
    }
    if (!self)
        co_return;
    // Reached when the archive was empty, when an error was reported and when the wizard was
    // closed without finishing. The first two can arrive with busy_ still set.
    busy_ = false;
    refresh();
}

// Parses the raw text again with a layout drawn from the passages the user marked as AI and human.
// The current messages are replaced only when the new parse finds at least two, so a failed
// attempt leaves the earlier result, swapped roles included, ready to import. Swaps made before a
// successful attempt are lost with the old list.
QCoro::Task<void> ImportSheet::remark()
{
    if (!rawText_)
        co_return;
    QPointer<ImportSheet> self(this);
    di::ProviderContainer* container = container_;
    auto marking = showManualAnchorSheet(this, *rawText_);
    std::optional<ManualAnchors> anchors = co_await std::move(marking);
    if (!anchors || !self)
        co_return;
    setStatus(QStringLiteral("正在根据你标注的标记重新识别…"));
    refresh();
    try {
        std::optional<ImportFormatSpec> spec;
        // Has its own handler, so that a model that cannot be reached leads to the direct spec
        // below and not to the outer "重新识别失败" message.
        try {
            auto obtaining = container->readAsync(aiProviderProvider);
            std::shared_ptr<AiProvider> provider = co_await std::move(obtaining);
            ImportFormatAnalyzer analyzer(provider);
            auto asking = analyzer.analyzeWithAnchors(
                anchors->aiHead, anchors->aiSample, anchors->humanHead, anchors->humanSample);
            spec = co_await std::move(asking);
        } catch (const std::exception& error) {
            qWarning("The marked layout could not be sent to the model: %s", error.what());
        }
        // Without a usable answer from the model, the spec is built straight from the two marked
        // heads. That may fail too, which is why spec is tested again afterwards.
        if (!spec || !spec->isValid())
            spec = ImportFormatAnalyzer::specFromAnchorsDirectly(anchors->aiHead, anchors->humanHead);
        if (!self)
            co_return;
        if (!spec) {
            setStatus(QStringLiteral("没能识别你标注的标记，请框选更典型的 AI 段和人说的话再试。"), true);
            refresh();
            co_return;
        }
        // The id from the first parse is kept when there is one, so that marking again does not
        // turn the same file into another conversation.
        if (!conversationId_)
            conversationId_ = newId();
        const QString raw = *rawText_;
        const QString id = *conversationId_;
        const ImportFormatSpec chosen = *spec;
        auto parsing = runInBackground<SpecParseResult>(
            [raw, id, chosen] { return SpecBasedImporter().parse(raw, id, chosen); });
        SpecParseResult parsed = co_await std::move(parsing);
        if (!self)
            co_return;
        if (parsed.messages.size() < 2) {
            setStatus(QStringLiteral("这次标注未能解析出消息，请框选更典型的 AI 段和人说的话再试。"), true);
        } else {
            messages_ = parsed.messages;
            unclassified_ = parsed.unclassifiedLines;
            // The marked layout worked, so the failure left by the automatic analysis no longer
            // applies.
            analysisFailed_ = false;
            QString status = QStringLiteral("已按你标注的标记重新识别：")
                + QString::number(parsed.messages.size()) + QStringLiteral(" 条消息");
            if (!unclassified_.isEmpty())
                status += QStringLiteral("（") + QString::number(unclassified_.size())
                    + QStringLiteral(" 行待定夺）");
            setStatus(status);
        }
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        setStatus(QStringLiteral("重新识别失败：") + errorText(error), true);
    }
    refresh();
}

// Makes a backup, then for each target adds the conversation if it is missing and writes its
// messages. Between the first wait and the check after the try block only locals are used, so
// closing the sheet does not stop a running import; its result is then simply not shown.
QCoro::Task<void> ImportSheet::commit()
{
    if (!messages_ || messages_->isEmpty() || busy_)
        co_return;
    QPointer<ImportSheet> self(this);
    di::ProviderContainer* container = container_;
    // Set before the first wait, so a second press finds the sheet busy and returns at the test
    // above.
    busy_ = true;
    refresh();
    // Both are copied before any waiting: role swaps or another picked file cannot change an
    // import that has begun.
    const QList<Target> targets = commitTargets();
    const QList<ChatMessage> messages = *messages_;
    QString failure;
    ImportOutcome outcome;
    try {
        auto storeReading = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(storeReading);
        auto identityReading = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identityReading);
        auto conversationsReading = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationsReading);
        const ImportOrchestrator orchestrator(store, identity.deviceId, conversations);
        try {
            const ImportBackupStep backup = container->read(importBackupStepProvider);
            auto backingUp = backup(container);
            co_await std::move(backingUp);
        } catch (const std::exception& error) {
            // A failed safety copy does not stop the import.
            qWarning("The backup before the import failed: %s", error.what());
        }
        for (const Target& target : targets) {
            // Looked up and added in one job: a conversation written meanwhile (a sync, a
            // rename) is never replaced by the new one.
            // Made now by this import: marked brought back, as a conversation an import writes into.
            Conversation::Fields made
                = Conversation::create(target.id, target.title, target.group, target.members).fields();
            made.restoredAt = made.createdAt;
            auto adding = conversations->settleAll(
                { Conversation(std::move(made)) }, &ConversationStore::addWhenMissing);
            co_await std::move(adding);
            // One conversation's messages at a time, as roles swapped on the sheet left them.
            QList<ChatMessage> own = messages;
            // A batch of several conversations shares one message list, so each target takes the
            // messages with its own id. With a single target the whole list belongs to it and no
            // filtering is needed.
            if (targets.size() > 1)
                own.removeIf([&](const ChatMessage& m) { return m.conversationId() != target.id; });
            auto committing = orchestrator.commitMessages(std::move(own));
            const ImportOutcome committed = co_await std::move(committing);
            outcome.imported += committed.imported;
            outcome.changed += committed.changed;
            outcome.conflicts += committed.conflicts;
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        // An empty text means success further down, so an exception without a message has to be
        // given one.
        if (failure.isEmpty())
            failure = QStringLiteral("未知错误");
        // The conversations committed before the failure, and the part of this one, stay.
        if (const auto* interrupted = dynamic_cast<const ImportInterrupted*>(&error))
            outcome.changed += interrupted->stored();
    }
    if (!self)
        co_return;
    // On failure the sheet stays open with its messages and can be used again; the status includes
    // how many messages had already been changed.
    busy_ = false;
    if (!failure.isEmpty()) {
        setStatus(ImportInterrupted::describe(outcome.changed, failure, QStringLiteral("导入失败：")), true);
        refresh();
        co_return;
    }
    // With 3 conversations, 40 changed messages and 2 conflicts this reads "导入完成：3 个会话、40 条消息，2
    // 条冲突待裁决". The conversation count is left out for a single target, and the conflicts when
    // there are none.
    QString text = QStringLiteral("导入完成：");
    if (targets.size() > 1)
        text += QString::number(targets.size()) + QStringLiteral(" 个会话、");
    // What this import added or changed: importing the same file again says 0.
    text += QString::number(outcome.changed) + QStringLiteral(" 条消息");
    if (outcome.conflicts > 0)
        text += QStringLiteral("，") + QString::number(outcome.conflicts) + QStringLiteral(" 条冲突待裁决");
    // The window is looked up before the sheet closes, as the toast needs a widget that outlasts
    // the sheet.
    QWidget* context = window();
    if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
        sheet->close(ui::ModalLayer::Accepted);
    showAppToast(context, text);
}

// Lists the conversations that commit() creates and fills. A batch file whose first result is
// followed by two more gives three targets, the first one leading; every other file gives one,
// under the id and title that parsePicked() settled on.
QList<ImportSheet::Target> ImportSheet::commitTargets() const
{
    if (parseResult_ && parseResult_->jsonResult && !parseResult_->moreJsonResults.isEmpty()) {
        // A batch file: every conversation in it under its own id and title.
        QList<Target> targets;
        const auto add = [&](const DeepSeekImportResult& result) {
            targets.append({ result.conversationId,
                result.title.value_or(fileName_.value_or(QStringLiteral("导入会话"))), result.isGroup,
                result.isGroup ? result.memberIds : QStringList {} });
        };
        add(*parseResult_->jsonResult);
        for (const DeepSeekImportResult& more : parseResult_->moreJsonResults)
            add(more);
        return targets;
    }
    // Only a JSON result can say that the chat is a group. Plain text is imported as a chat
    // between two, with an empty member list.
    const bool group = parseResult_ && parseResult_->jsonResult && parseResult_->jsonResult->isGroup;
    return { { conversationId_.value_or(newId()), title_.value_or(QStringLiteral("导入会话")), group,
        group ? parseResult_->jsonResult->memberIds : QStringList {} } };
}
