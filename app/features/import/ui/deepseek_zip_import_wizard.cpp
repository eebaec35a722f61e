/*
 * Lets the user search and tick the sessions of an archive and imports the ticked ones one after
 * another. selection_ holds the ticked ids and the check boxes mirror it; a new search goes
 * through rebuildList, while ticks and the progress of a run go through refresh, which sets the
 * controls from selection_, importing_ and result_. importSelected is a coroutine: it locks the
 * controls with importing_ and checks after its waits whether the wizard still exists. A session
 * that fails keeps its tick, so the main button can retry it, and closes the wizard once nothing
 * is ticked.
 */
#include "features/import/ui/deepseek_zip_import_wizard.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "import/import_backup.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/check_box.h"
#include "ui/color_role.h"
#include "ui/cross_fade_stack.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/scroll_bars.h"
#include "ui/text_field.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace {

constexpr int kMaxWidth = 560;
constexpr int kMaxHeight = 640;
constexpr int kEdge = 16;
// UTF-16 units of the first error's text that the summary keeps.
constexpr int kReasonChars = 120;

} // namespace

// Builds the whole panel first and fills it last: rebuildList and refresh use nearly all the
// widgets made here without null checks.
DeepSeekZipImportWizard::DeepSeekZipImportWizard(
    QWidget* context, DeepSeekZipImport archive, di::ProviderContainer* container)
    : ui::ModalLayer(context)
    , archive_(std::move(archive))
    , container_(container)
{
    setObjectName(QStringLiteral("DeepSeekZipImportWizard"));
    // A tap outside never closes it; Escape does, outside a run (see dismiss).
    setDismissible(true, false);
    auto* card = new ui::Card();
    card->setPadding(24);
    card->column()->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->addWidget(new ui::Label(QStringLiteral("导入 DeepSeek 会话"), ui::TextStyle::titleMedium), 1);
    close_ = new ui::IconButton(ui::Icon::close, QStringLiteral("关闭"));
    close_->setObjectName(QStringLiteral("ZipWizardClose"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (!importing_)
            finish(Rejected);
    });
    header->addWidget(close_);
    card->column()->addLayout(header);

    auto* count = new ui::Label(countText(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    count->setObjectName(QStringLiteral("ZipWizardCount"));
    card->column()->addWidget(count);

    search_field_ = new ui::TextField();
    search_field_->setObjectName(QStringLiteral("ZipWizardSearch"));
    search_field_->setPlaceholder(QStringLiteral("搜索会话标题"));
    search_field_->setLeadingIcon(ui::Icon::search);
    connect(
        search_field_, &ui::TextField::textChanged, this, [this](const QString& text) { setSearch(text); });
    card->column()->addWidget(search_field_);

    auto* controls = new QHBoxLayout();
    selectAll_ = new ui::Button(QStringLiteral("全选"), ui::Button::Kind::text);
    selectAll_->setObjectName(QStringLiteral("ZipWizardSelectAll"));
    connect(selectAll_, &QAbstractButton::clicked, this, [this] { selectAll(); });
    clear_ = new ui::Button(QStringLiteral("取消全选"), ui::Button::Kind::text);
    clear_->setObjectName(QStringLiteral("ZipWizardClear"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearSelection(); });
    selected_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    selected_->setObjectName(QStringLiteral("ZipWizardSelected"));
    selected_->setWordWrap(false);
    controls->addWidget(selectAll_);
    controls->addWidget(clear_);
    controls->addStretch(1);
    controls->addWidget(selected_);
    card->column()->addLayout(controls);

    auto* scroll = new ui::ScrollArea();
    auto* listPage = new QWidget();
    list_ = new QVBoxLayout(listPage);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(4);
    scroll->setWidget(listPage);
    auto* empty
        = new ui::Label(QStringLiteral("没有匹配的会话"), ui::TextStyle::body, ui::ColorRole::textSecondary);
    empty->setObjectName(QStringLiteral("ZipWizardEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    listArea_ = new ui::CrossFadeStack();
    listArea_->setObjectName(QStringLiteral("ZipWizardListArea"));
    listArea_->addView(scroll);
    listArea_->addView(empty);
    listArea_->setCurrent(kListView);
    card->column()->addWidget(listArea_, 1);

    auto* progressPage = new QWidget();
    auto* progressColumn = new QVBoxLayout(progressPage);
    progressColumn->setContentsMargins(0, 4, 0, 0);
    progressColumn->setSpacing(8);
    progress_ = new ui::LinearProgress();
    progressText_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    progressText_->setObjectName(QStringLiteral("ZipWizardProgress"));
    progressColumn->addWidget(progress_);
    progressColumn->addWidget(progressText_);
    resultText_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textPrimary);
    resultText_->setObjectName(QStringLiteral("ZipWizardResult"));
    resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progressArea_ = new ui::CrossFadeStack();
    progressArea_->setObjectName(QStringLiteral("ZipWizardProgressArea"));
    progressArea_->addView(progressPage);
    progressArea_->addView(resultText_);
    card->column()->addWidget(progressArea_);

    main_ = new ui::Button(QStringLiteral("导入所选会话"), ui::Button::Kind::filled);
    main_->setObjectName(QStringLiteral("ZipWizardMain"));
    connect(main_, &QAbstractButton::clicked, this, [this] { pressMain(); });
    card->column()->addWidget(main_);

    setPanel(card);
    rebuildList();
    refresh();
}

// For 12 sessions and 2 unreadable files this gives "找到 12 个会话，2 个会话文件无法读取"; the second part is
// left out when every file could be read.
QString DeepSeekZipImportWizard::countText() const
{
    QString text
        = QStringLiteral("找到 ") + QString::number(archive_.sessions().size()) + QStringLiteral(" 个会话");
    if (archive_.unreadableCount() > 0)
        text += QStringLiteral("，") + QString::number(archive_.unreadableCount())
            + QStringLiteral(" 个会话文件无法读取");
    return text;
}

QString DeepSeekZipImportWizard::selectedText() const
{
    return QStringLiteral("已选 ") + QString::number(selection_.size()) + QStringLiteral(" 个");
}

// search_ is stored trimmed and in lower case, so only the title is lowered here. An empty search
// matches everything, and the archive's order is kept.
QList<DeepSeekZipSession> DeepSeekZipImportWizard::visibleSessions() const
{
    QList<DeepSeekZipSession> shown;
    for (const DeepSeekZipSession& s : archive_.sessions()) {
        if (search_.isEmpty() || s.title.toLower().contains(search_))
            shown.append(s);
    }
    return shown;
}

// Changes what is listed, not what is ticked: a ticked session hidden by the search stays in
// selection_ and is imported with the rest.
void DeepSeekZipImportWizard::setSearch(const QString& text)
{
    search_ = text.trimmed().toLower();
    rebuildList();
}

// The selection must stand still during a run, because importSelected removes ids from it as
// sessions are done.
void DeepSeekZipImportWizard::setTicked(const QString& conversationId, bool ticked)
{
    if (importing_)
        return;
    if (ticked)
        selection_.insert(conversationId);
    else
        selection_.remove(conversationId);
    refresh();
}

// Takes every session of the archive, including those the current search hides.
void DeepSeekZipImportWizard::selectAll()
{
    if (importing_)
        return;
    for (const DeepSeekZipSession& s : archive_.sessions())
        selection_.insert(s.conversationId);
    rebuildList();
    refresh();
}

void DeepSeekZipImportWizard::clearSelection()
{
    if (importing_)
        return;
    selection_.clear();
    rebuildList();
    refresh();
}

// Ticks go before the result: after a run with failures the press imports the ticked sessions
// again, and with nothing ticked it closes the wizard as accepted. With neither ticks nor a result
// it does nothing.
void DeepSeekZipImportWizard::pressMain()
{
    if (importing_)
        return;
    if (!selection_.isEmpty())
        importSelected();
    else if (result_)
        finish(Accepted);
}

// Throws all rows away and builds them again from search_ and selection_, so no state may live in
// a row alone.
void DeepSeekZipImportWizard::rebuildList()
{
    const QList<DeepSeekZipSession> shown = visibleSessions();
    // The list fades out as it last looked, so it is pictured before its rows go.
    if (shown.isEmpty())
        listArea_->setCurrent(kEmptyView);
    // takeAt hands the item over, so it is deleted here. The row itself is deleted later by the
    // event loop; detaching it now keeps findChildren in refresh, which often runs right after
    // this, from finding the old check boxes. The stretch at the end has no widget.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (const DeepSeekZipSession& s : shown) {
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("ZipWizardRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        auto* box = new ui::CheckBox();
        box->setObjectName(QStringLiteral("ZipWizardTick"));
        // Set before the signal is connected, so building a row does not call setTicked.
        box->setChecked(selection_.contains(s.conversationId));
        box->setEnabled(!importing_);
        box->setAccessibleName(s.title);
        // refresh reads the id from this property to match a check box with selection_.
        box->setProperty("conversationId", s.conversationId);
        const QString id = s.conversationId;
        connect(box, &QAbstractButton::toggled, this, [this, id](bool on) { setTicked(id, on); });
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new ui::Label(s.title, ui::TextStyle::body);
        title->setMaxLines(2);
        texts->addWidget(title);
        QString detail = QString::number(s.messageCount) + QStringLiteral(" 条记录");
        // The date is shown in local time and left out when the session has none.
        if (s.updatedAt)
            detail
                += QStringLiteral(" / ") + s.updatedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        texts->addWidget(new ui::Label(detail, ui::TextStyle::caption, ui::ColorRole::textSecondary));
        line->addLayout(texts, 1);
        list_->addWidget(row);
        row->show();
    }
    // Keeps a few rows together at the top instead of spreading them over the height.
    list_->addStretch(1);
    if (!shown.isEmpty())
        listArea_->setCurrent(kListView);
}

// Sets the state of all controls from the members, so a method that changes selection_,
// importing_, done_ or result_ calls this afterwards. It does not add or remove rows; that is the
// work of rebuildList.
void DeepSeekZipImportWizard::refresh()
{
    const int all = archive_.sessions().size();
    close_->setEnabled(!importing_);
    search_field_->setEnabled(!importing_);
    selectAll_->setEnabled(!importing_ && selection_.size() < all);
    clear_->setEnabled(!importing_ && !selection_.isEmpty());
    selected_->setText(selectedText());
    for (auto* box : findChildren<ui::CheckBox*>(QStringLiteral("ZipWizardTick"))) {
        // Without the blocker a changed tick would emit toggled, and setTicked would call refresh
        // again from inside this loop.
        const QSignalBlocker quiet(box);
        box->setChecked(selection_.contains(box->property("conversationId").toString()));
        box->setEnabled(!importing_);
    }
    if (importing_) {
        // Three of twelve sessions give 0.25; a total of zero must not be divided by.
        if (total_ > 0)
            progress_->setValue(double(done_) / double(total_));
        else
            progress_->setIndeterminate();
        progressText_->setText(QStringLiteral("正在导入 ") + QString::number(done_) + QStringLiteral(" / ")
            + QString::number(total_));
    }
    resultText_->setText(result_.value_or(QString()));
    // Progress during a run, the result text once there is one, and -1, neither view, before that.
    progressArea_->setCurrent(importing_ ? kProgressView : result_ ? kResultView : -1);
    const bool ticked = !selection_.isEmpty();
    // "完成" appears only with a result and no ticks. After a run with one failure the tick remains,
    // so the button keeps offering the import.
    main_->setText(ticked || !result_ ? QStringLiteral("导入所选会话") : QStringLiteral("完成"));
    main_->setIcon(ticked ? ui::Icon::download : ui::Icon::check);
    // Busy while importing; the second press of the double click that started the import is not
    // taken as "完成" on the result.
    main_->setBusy(importing_);
    // During a run the enabled state is left to setBusy.
    if (!importing_)
        main_->setEnabled(ticked || result_.has_value());
}

// Centres the panel within the edges, at most 560 by 640. A layer of 1000 by 600 leaves an area of
// 968 by 568, so the panel is 560 by 568 and sits at x = 16 + (968 - 560) / 2 = 220, y = 16.
void DeepSeekZipImportWizard::layoutPanel()
{
    if (!panel())
        return;
    const QRect area = rect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
    const QSize size(std::min(kMaxWidth, area.width()), std::min(kMaxHeight, area.height()));
    panel()->setGeometry(QRect(
        QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2),
        size));
}

QWidget* DeepSeekZipImportWizard::initialFocus() const
{
    return search_field_;
}

void DeepSeekZipImportWizard::dismiss()
{
    // A run cannot be walked away from by Escape: it would be stopped half-way.
    if (!importing_)
        finish(Rejected);
}

// Goes through four stages: lock the controls, open the stores, make a backup, then import session
// by session and sum up. The ways out that leave the wizard open clear importing_ and call
// refresh, or the controls would stay locked.
QCoro::Task<void> DeepSeekZipImportWizard::importSelected()
{
    if (importing_ || selection_.isEmpty())
        co_return;
    QPointer<DeepSeekZipImportWizard> self(this);
    di::ProviderContainer* container = container_;
    // A separate list, in the archive's order, because selection_ shrinks while the loop runs.
    QList<DeepSeekZipSession> run;
    for (const DeepSeekZipSession& s : archive_.sessions()) {
        if (selection_.contains(s.conversationId))
            run.append(s);
    }
    // Set before the first wait, so a second press during the opening finds the run already
    // started.
    importing_ = true;
    done_ = 0;
    total_ = run.size();
    result_.reset();
    refresh();
    // The coroutine keeps its own copy, since the wizard and its archive_ can be destroyed while a
    // session is being imported.
    const DeepSeekZipImport archive = archive_;
    std::shared_ptr<Database> database;
    try {
        auto opening = container->readAsync(databaseProvider);
        database = co_await std::move(opening);
        // The two stores are awaited for their opening alone and their values are dropped; the
        // import itself takes the database.
        auto conversationsOpening = container->readAsync(conversationStoreProvider);
        co_await std::move(conversationsOpening);
        auto messagesOpening = container->readAsync(messageStoreProvider);
        co_await std::move(messagesOpening);
    } catch (const std::exception& error) {
        qWarning("The conversation store could not be opened for the ZIP import: %s", error.what());
        // The database may have opened before one of the stores failed. Resetting it makes any
        // failure here take the same way out below.
        database.reset();
    }
    if (!self)
        co_return;
    // The ticks are untouched, so the next press starts the same run again.
    if (!database) {
        importing_ = false;
        result_ = QStringLiteral("无法打开对话存储，请重试。");
        refresh();
        co_return;
    }
    try {
        // Awaited before the first session is written, so the copy holds the state before the
        // import.
        const ImportBackupStep backup = container->read(importBackupStepProvider);
        auto backingUp = backup(container);
        co_await std::move(backingUp);
    } catch (const std::exception& error) {
        // A failed safety copy does not stop the import.
        qWarning("The backup before the ZIP import failed: %s", error.what());
    }
    int imported = 0;
    int existing = 0;
    int failed = 0;
    int attachments = 0;
    std::optional<QString> firstFailure;
    // Each session has its own try, so one failure is counted and the run goes on with the next.
    for (const DeepSeekZipSession& session : run) {
        try {
            auto importing = archive.importSession(database, session);
            const DeepSeekZipImport::ImportSessionResult outcome = co_await std::move(importing);
            if (outcome.imported) {
                ++imported;
                attachments += outcome.missingAttachments;
            } else {
                ++existing;
            }
            // An imported or already existing session loses its tick; an exception skips this
            // line, which leaves failed sessions ticked for a retry.
            if (self)
                selection_.remove(session.conversationId);
        } catch (const std::exception& error) {
            ++failed;
            if (!firstFailure)
                firstFailure = QString::fromUtf8(error.what());
        }
        // The wizard may be gone, or finished and not yet deleted; in both cases the run stops
        // between two sessions without a summary.
        if (!self || isFinished())
            co_return;
        ++done_;
        refresh();
        // A sleep of zero gives the event loop a turn to draw the new progress. Other events run
        // in that turn too, hence the second check after it.
        auto yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(yielding);
        if (!self || isFinished())
            co_return;
    }
    // Only the first failure is quoted, cut to 120 units plus "…", however many sessions failed.
    QString reason;
    if (firstFailure) {
        const QString text = firstFailure->size() > kReasonChars
            ? firstFailure->left(kReasonChars) + QStringLiteral("…")
            : *firstFailure;
        reason = QStringLiteral("（原因：") + text + QStringLiteral("）");
    }
    // Parts with a count of zero are left out. Three imported, one existing and one failed give
    // "已导入 3 个会话，已有 1 个，1 个未能写入（原因：…），可重试。".
    QString summary = QStringLiteral("已导入 ") + QString::number(imported) + QStringLiteral(" 个会话");
    if (existing > 0)
        summary += QStringLiteral("，已有 ") + QString::number(existing) + QStringLiteral(" 个");
    if (attachments > 0)
        summary += QStringLiteral("，导出包缺少或未能保存 ") + QString::number(attachments)
            + QStringLiteral(" 个附件");
    if (failed > 0)
        summary += QStringLiteral("，") + QString::number(failed) + QStringLiteral(" 个未能写入") + reason
            + QStringLiteral("，可重试");
    summary += QStringLiteral("。");
    // Cleared before the two calls below, because both read it to enable the check boxes again.
    importing_ = false;
    result_ = summary;
    rebuildList();
    refresh();
}
