/*
 * Loads one conversation with its messages, shows a page of export choices with a live preview,
 * and saves the rendered file. The constructor shows a spinner and starts load, which ends in
 * buildContent with either the records or an error text. Every choice changes format_ or options_
 * and then calls refresh, which renders again from that state; exportFile renders from the same
 * state, so preview and file agree. Both coroutines can outlive the sheet, so they check a
 * QPointer after waiting before they touch members.
 */
#include "features/export/ui/export_sheet.h"

#include "base/di/provider_container.h"
#include "base/event_loop_yield.h"
#include "export/conversation_exporter.h"
#include "features/export/ui/export_format_selector.h"
#include "features/export/ui/export_preview_card.h"
#include "platform/file_dialogs.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/spinner.h"
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

ui::Label* heading(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::titleSmall);
}

// The switch is handed over inside the row; the caller gets it back with findChild to connect it.
ui::ListRow* switchRow(const QString& name, const QString& title, const QString& subtitle, bool on)
{
    auto* toggle = new ui::ToggleSwitch();
    toggle->setObjectName(name);
    toggle->setChecked(on);
    toggle->setAccessibleName(title);
    auto* row = new ui::ListRow(std::nullopt, title, subtitle);
    row->setTrailing(toggle);
    return row;
}

QString exportButtonText(ExportFormat format)
{
    return QStringLiteral("导出为 .") + ExportFormatX::extension(format);
}

} // namespace

ExportSheet::ExportSheet(QString conversationId, di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , conversationId_(std::move(conversationId))
    , container_(container)
    , actions_(new ui::BusyGroup(this))
{
    setObjectName(QStringLiteral("ExportSheet"));
    // The busy state of the group decides whether the export button is enabled, so each change of
    // it has to pass through refresh.
    connect(actions_, &ui::BusyGroup::busyChanged, this, [this] { refresh(); });
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new ui::SheetHeader(QStringLiteral("导出对话")));
    root->addWidget(new ui::Divider());
    stack_ = new QStackedWidget(this);
    root->addWidget(stack_, 1);

    auto* loading = new QWidget();
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new ui::Spinner(28), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    stack_->addWidget(loading);
    // A QCoro task starts at once and keeps running after the returned object is dropped. It is
    // called last because it ends in buildContent, which needs stack_.
    load();
}

ui::BottomSheet* ExportSheet::open(
    QWidget* context, const QString& conversationId, di::ProviderContainer* container)
{
    ui::BottomSheetOptions options;
    options.initial = 0.82;
    options.min = 0.25;
    options.max = 0.95;
    return ui::BottomSheet::open(context, new ExportSheet(conversationId, container), options);
}

void ExportSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
}

// The one place where a group overrides format_. Preview, button text, file name and saved bytes
// all ask here, so they cannot disagree about the format.
ExportFormat ExportSheet::effectiveFormat() const
{
    return conversation_ && conversation_->isGroup() ? ExportFormat::teamJson : format_;
}

// Renders the complete conversation on each call, also for the preview, which shortens the result
// afterwards. The cost of a refresh therefore grows with the conversation.
QString ExportSheet::renderedText() const
{
    if (!conversation_)
        return {};
    return ConversationExporter::render(*conversation_, effectiveFormat(), messages_, options_);
}

// Counts the UTF-16 units of the message contents, not the size of the rendered file, so format
// and switches do not change it. Three messages with 2560 units together give "3 条消息 · 约 2.5 千字".
QString ExportSheet::sizeHintText() const
{
    if (messages_.isEmpty())
        return QStringLiteral("暂无消息");
    qint64 units = 0;
    for (const ChatMessage& m : messages_)
        units += m.content().size();
    return QString::number(messages_.size()) + QStringLiteral(" 条消息 · 约 ")
        + QString::number(double(units) / 1024.0, 'f', 1) + QStringLiteral(" 千字");
}

// Works on local copies of the id and the container and collects its results in locals, because
// the sheet may be closed during any of the waits. Members are written after the last wait, once
// the sheet is known to exist.
QCoro::Task<void> ExportSheet::load()
{
    QPointer<ExportSheet> self(this);
    const QString id = conversationId_;
    di::ProviderContainer* container = container_;
    std::optional<Conversation> conversation;
    QList<ChatMessage> messages;
    QString error;
    try {
        auto conversationsReading = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(conversationsReading);
        auto messagesReading = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(messagesReading);
        auto getting = conversations->get(id);
        conversation = co_await std::move(getting);
        auto reading = store->readAll(id);
        messages = co_await std::move(reading);
        // A missing conversation is an ordinary result of get, not an exception, so it needs its
        // own text.
        if (!conversation)
            error = QStringLiteral("会话不存在，可能已被删除");
    } catch (const std::exception& failure) {
        // The conversation may already have been read when reading the messages fails. Dropping
        // both makes buildContent show the error alone instead of a page that looks like an empty
        // conversation.
        conversation.reset();
        messages.clear();
        error = QStringLiteral("读取失败：") + QString::fromUtf8(failure.what());
    }
    if (!self)
        co_return;
    conversation_ = std::move(conversation);
    messages_ = std::move(messages);
    loading_ = false;
    buildContent(error);
    Q_EMIT loaded();
}

// Runs once, at the end of load. The preview and the button must be created before the refresh
// near its end, which uses both without a null check.
void ExportSheet::buildContent(const QString& errorText)
{
    auto* scroll = new ui::ScrollArea();
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);
    // The page goes into the scroll area once it is complete, so its first layout already
    // knows the height of everything in it.
    const auto show = [this, scroll, page] {
        scroll->setWidget(page);
        stack_->addWidget(scroll);
        stack_->setCurrentWidget(scroll);
    };

    if (!errorText.isEmpty()) {
        auto* box = new ui::Card();
        box->setObjectName(QStringLiteral("ExportErrorBox"));
        box->setTone(ui::Card::Tone::danger);
        box->setPadding(12);
        auto* text = new ui::Label(errorText, ui::TextStyle::body, ui::ColorRole::danger);
        text->setObjectName(QStringLiteral("ExportErrorText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->column()->addWidget(text);
        column->addWidget(box);
    }
    // Without a conversation the page ends after the error box, and selector_, preview_ and
    // exportButton_ stay null.
    if (!conversation_) {
        column->addStretch(1);
        show();
        return;
    }

    auto* titleBlock = new QVBoxLayout();
    titleBlock->setSpacing(4);
    auto* title = new ui::Label(conversation_->title(), ui::TextStyle::titleMedium);
    title->setObjectName(QStringLiteral("ExportTitle"));
    titleBlock->addWidget(title);
    sizeLabel_ = new ui::Label(sizeHintText(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    sizeLabel_->setObjectName(QStringLiteral("ExportSizeHint"));
    titleBlock->addWidget(sizeLabel_);
    column->addLayout(titleBlock);

    column->addWidget(heading(QStringLiteral("选择格式")));
    // A group gets a note in place of the format cards, so selector_ stays null for it even after
    // loading.
    if (conversation_->isGroup()) {
        auto* note = new ui::Card();
        note->setObjectName(QStringLiteral("ExportGroupNote"));
        note->setTone(ui::Card::Tone::soft);
        note->setPadding(12);
        note->column()->addWidget(new ui::Label(
            QStringLiteral("AI 群聊只能导出 .teamJson 格式，以便导入时正确识别群聊成员与角色。"),
            ui::TextStyle::bodySmall, ui::ColorRole::textPrimary));
        column->addWidget(note);
    } else {
        selector_ = new ExportFormatSelector(format_);
        connect(selector_, &ExportFormatSelector::formatChosen, this, [this](ExportFormat format) {
            format_ = format;
            refresh();
        });
        column->addWidget(selector_);
    }

    column->addWidget(heading(QStringLiteral("导出内容")));
    auto* switches = new ui::Card();
    switches->column()->setContentsMargins(16, 8, 16, 8);
    switches->column()->setSpacing(0);
    auto* thinking = switchRow(QStringLiteral("ExportThinkingSwitch"), QStringLiteral("包含思考过程"),
        QStringLiteral("关闭后只导出最终回复正文"), options_.includeThinking);
    auto* metadata = switchRow(QStringLiteral("ExportMetadataSwitch"), QStringLiteral("包含时间与附件信息"),
        QStringLiteral("关闭后输出更精简的纯对话内容"), options_.includeMetadata);
    switches->column()->addWidget(thinking);
    switches->column()->addWidget(new ui::Divider());
    switches->column()->addWidget(metadata);
    column->addWidget(switches);
    connect(thinking->findChild<ui::ToggleSwitch*>(), &QAbstractButton::toggled, this, [this](bool on) {
        // Each switch passes a value for its own option and nullopt for the other one.
        options_ = options_.copyWith(on, std::nullopt);
        refresh();
    });
    connect(metadata->findChild<ui::ToggleSwitch*>(), &QAbstractButton::toggled, this, [this](bool on) {
        options_ = options_.copyWith(std::nullopt, on);
        refresh();
    });

    preview_ = new ExportPreviewCard();
    column->addWidget(preview_);

    exportButton_ = new ui::Button(exportButtonText(effectiveFormat()), ui::Button::Kind::filled);
    exportButton_->setObjectName(QStringLiteral("ExportButton"));
    exportButton_->setIcon(ui::Icon::download);
    // The group runs exportFile on a press, and refresh reads its busy state to keep the button
    // disabled until the run ends.
    actions_->bind(exportButton_, [this] { return exportFile(); });
    column->addWidget(exportButton_);

    column->addWidget(new ui::Label(
        QStringLiteral("导出为 JSON 时可被本应用或 DeepSeek 生态工具重新读取；其他格式用于阅读与存档。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
    column->addStretch(1);
    // Fills in the preview and the button state before the page enters the scroll area, so its
    // first layout counts the real preview height.
    refresh();
    show();
}

// The check for a conversation also covers a call before the page exists or after a failed load,
// when the widgets below are null.
void ExportSheet::refresh()
{
    if (!conversation_)
        return;
    preview_->setText(renderedText());
    // During an export the button text belongs to exportFile; a change of format or switches must
    // not overwrite it.
    if (!exporting_)
        exportButton_->setText(exportButtonText(effectiveFormat()));
    exportButton_->setEnabled(!actions_->isBusy() && !messages_.isEmpty());
}

QCoro::Task<void> ExportSheet::exportFile()
{
    if (!conversation_)
        co_return;
    QPointer<ExportSheet> self(this);
    // While the save dialog is open the button only waits: it says "正在导出…" once there is a
    // file to write.
    exporting_ = true;
    QString failure;
    std::optional<QString> path;
    try {
        // Format and bytes are fixed before the dialog opens, so choices changed while it is open
        // do not reach this file.
        const ExportFormat format = effectiveFormat();
        // The whole file, not the shortened preview.
        const QByteArray bytes = renderedText().toUtf8();
        FileDialogs::SaveRequest request;
        request.title = QStringLiteral("导出对话");
        request.fileName = ConversationExporter::suggestedFileName(*conversation_, format);
        request.extensions = { ExportFormatX::extension(format) };
        auto saving = FileDialogs::saveWithFallback(std::move(request));
        path = co_await std::move(saving);
        // If the sheet went away during the dialog, nothing is written even though a path was
        // chosen. After the yield below, the write needs just path and bytes, both locals, so it
        // completes without the sheet.
        if (path && self) {
            exportButton_->setText(QStringLiteral("正在导出…"));
            // One turn of the event loop, so the button shows it before the write.
            auto yielding = yieldToEventLoop();
            co_await std::move(yielding);
            writeFileAtomically(*path, bytes);
        }
    } catch (const std::exception& error) {
        // An empty failure means success further down. An exception with empty text therefore gets
        // a substitute, or a failed write would be announced as exported.
        failure = QString::fromUtf8(error.what());
        if (failure.isEmpty())
            failure = QStringLiteral("未知错误");
    }
    if (!self)
        co_return;
    // Cleared before refresh, which otherwise would leave "正在导出…" on the button.
    exporting_ = false;
    refresh();
    // When the dialog gives no path and nothing failed, neither branch runs: the sheet stays open
    // without a toast.
    if (!failure.isEmpty()) {
        // The sheet stays open with the choices made, so the user can try another place.
        showAppToast(this, QStringLiteral("导出失败：") + failure, std::chrono::seconds(5), true);
    } else if (path) {
        showAppToast(this, QStringLiteral("已导出到：") + *path, std::chrono::seconds(5));
        // The sheet widget can also be used outside a bottom sheet; then there is nothing to
        // close.
        if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
            sheet->close(ui::ModalLayer::Accepted);
    }
    Q_EMIT exportFinished();
}
