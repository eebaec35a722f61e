/*
 * Builds and drives the panel where all pending message conflicts are settled with one choice. The
 * constructor keeps the pending records, build() creates the widgets once, and refresh() copies
 * busy_, error_ and progress_ into them. A click on a card, the close button or the later button
 * ends in decide(), which awaits one of the two callbacks and then closes the sheet, or shows the
 * error and lets the user choose again. busy_ bars a second decision while the first one runs. The
 * sheet may be destroyed during an await, so decide() reaches it through a guarded pointer
 * afterwards.
 */
#include "features/chat/ui/conflict/conflict_resolution_sheet.h"

#include "base/error_text.h"
#include "features/chat/ui/conflict/conflict_preview.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/scroll_bars.h"

#include <QAbstractButton>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace {

// The upper limit of sample cards; conflicts beyond it are summed up in one line of text.
constexpr int kSamples = 5;

// The default branch covers local and also defer, but decide() handles defer before it gets here,
// so in practice it stands for local.
ConflictMergeStrategy strategyOf(ConflictResolutionSheet::Action action)
{
    switch (action) {
    case ConflictResolutionSheet::Action::remote:
        return ConflictMergeStrategy::remote;
    case ConflictResolutionSheet::Action::merge:
        return ConflictMergeStrategy::merge;
    default:
        return ConflictMergeStrategy::local;
    }
}

// Walks the widget tree depth first, a parent's text before its children's. A hidden widget ends
// the walk for its whole subtree.
void collectText(QWidget* widget, QStringList& out)
{
    // Visibility is asked relative to the window, so the texts are found even while the window
    // itself has not been shown.
    if (!widget->isVisibleTo(widget->window()))
        return;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QString text = label->text();
        // The diff labels hold HTML; it is turned back into plain text so that colours and tags do
        // not end up in the result.
        out << (label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(text).toPlainText()
                                                    : text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (!button->text().isEmpty())
            out << button->text();
    }
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            collectText(w, out);
}

// One preview with its differences to the other highlighted; redrawn in a new palette.
class DiffLabel : public ui::Label {
public:
    DiffLabel(QString text, QString other, ui::ColorRole highlight)
        : ui::Label(QString(), ui::TextStyle::body)
        , text_(std::move(text))
        , other_(std::move(other))
        , highlight_(highlight)
    {
        setTextFormat(Qt::RichText);
        refresh();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        ui::Label::changeEvent(event);
        // The colours are written into the HTML as fixed values, so a new palette does not reach
        // them until the HTML is built again.
        if (event->type() == QEvent::PaletteChange)
            refresh();
    }

private:
    void refresh()
    {
        const QString html = ConflictPreview::highlighted(text_, other_, ui::color(highlight_));
        // Setting the text again is skipped when the new palette gives the same HTML, which spares
        // a needless layout.
        if (html != text())
            setText(html);
    }

    QString text_;
    QString other_;
    ui::ColorRole highlight_;
};

} // namespace

ConflictResolutionSheet::ConflictResolutionSheet(
    QList<ConflictRecord> conflicts, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("ConflictResolutionSheet"));
    // The list is taken by value, so its records can be moved out. This must come before build(),
    // which reads pending_ to choose between the two layouts.
    for (ConflictRecord& c : conflicts)
        if (c.status() == ConflictStatus::pending)
            pending_ << std::move(c);
    build();
    refresh();
}

void ConflictResolutionSheet::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);

    // With nothing pending, just the "all settled" row is made, and close_, later_, cards_ and the
    // other widget members stay null or empty. refresh() and decide() therefore return at once on
    // an empty pending_.
    if (pending_.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* check = new ui::IconView(ui::Icon::success, ui::ColorRole::primary, 22);
        check->setFixedColor(QColor(0xFF2E7D32));
        row->addStretch(1);
        row->addWidget(check);
        row->addWidget(new ui::Label(QStringLiteral("冲突已全部处理完"), ui::TextStyle::titleSmall));
        row->addStretch(1);
        column->addSpacing(24);
        column->addLayout(row);
        column->addSpacing(24);
        return;
    }

    // Header: title, count, and the close button that defers.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ui::Label(QStringLiteral("同步冲突"), ui::TextStyle::titleLarge));
    auto* count = new ui::Label(
        QStringLiteral("%1 处").arg(pending_.size()), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    header->addWidget(count, 0, Qt::AlignBottom);
    header->addStretch(1);
    close_ = new ui::IconButton(ui::Icon::close, QStringLiteral("稍后处理"));
    connect(close_, &QAbstractButton::clicked, this, [this] { decide(Action::defer); });
    header->addWidget(close_);
    column->addLayout(header);

    // Counts distinct conversations: three conflicts spread over two conversations put a sentence
    // with "2" in front of the explanation, while three in a single conversation add nothing.
    QSet<QString> conversations;
    for (const ConflictRecord& c : pending_)
        conversations.insert(c.conversationId());
    QString explanation
        = QStringLiteral("这些内容两台设备都改过，没必要一条条选——当成一个整体决定用哪一边就行。");
    if (conversations.size() >= 2)
        explanation = QStringLiteral("涉及 %1 个会话。").arg(conversations.size()) + explanation;
    explanation_ = new ui::Label(explanation, ui::TextStyle::body, ui::ColorRole::textSecondary);
    column->addWidget(explanation_);

    // The choices and the samples scroll together.
    auto* scroll = new ui::ScrollArea;
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    // The first pending record supplies the device ids for all three cards; the other records' ids
    // are not compared with it.
    const ConflictRecord& first = pending_.first();
    struct Choice {
        Action action;
        QString title;
        QString subtitle;
        QString device;
    };
    // The order must follow the Action enum, because choiceCard() uses the enum value as an index
    // into cards_.
    const Choice choices[] = {
        { Action::local, QStringLiteral("全部使用本机版本"),
            QStringLiteral("舍弃对端的改动，本机内容原样保留"), first.versionA().deviceId() },
        { Action::remote, QStringLiteral("全部使用对端版本"), QStringLiteral("用同步过来的内容覆盖本机改动"),
            first.versionB().deviceId() },
        { Action::merge, QStringLiteral("保留双方（按时间合并）"),
            QStringLiteral("两条都留下，按原时间穿插；信息不丢但可能出现重复"), first.versionB().deviceId() },
    };
    for (const Choice& choice : choices) {
        auto* card = new ui::Card;
        card->setClickable(true);
        card->setPadding(12);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new ui::IconView(ui::Icon::device, ui::ColorRole::primary, 20), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new ui::Label(choice.title, ui::TextStyle::titleSmall));
        texts->addWidget(new ui::Label(
            choice.subtitle + QStringLiteral(" · ID ") + ConflictPreview::shortDeviceId(choice.device),
            ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
        row->addLayout(texts, 1);
        row->addWidget(
            new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::textSecondary, 18), 0, Qt::AlignVCenter);
        card->column()->addLayout(row);
        // Copied so that the click handler can hold it by value: the choices array is gone once
        // build() returns.
        const Action action = choice.action;
        // The returned task is dropped here. A QCoro task starts at once and runs on without its
        // handle, so the decision still completes.
        connect(card, &ui::Card::clicked, this, [this, action] { decide(action); });
        cards_ << card;
        bodyColumn->addWidget(card);
    }
    bodyColumn->addSpacing(8);
    bodyColumn->addWidget(buildDiffSection());
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    // The stretch gives the spare height to the scroll area. The error, the progress row and the
    // later button lie outside it and so do not scroll away with the samples.
    column->addWidget(scroll, 1);

    errorLabel_ = new ui::Label({}, ui::TextStyle::body, ui::ColorRole::danger);
    column->addWidget(errorLabel_);

    busyRow_ = new QWidget;
    auto* busyColumn = new QVBoxLayout(busyRow_);
    busyColumn->setContentsMargins(0, 0, 0, 0);
    busyColumn->setSpacing(6);
    progressBar_ = new ui::LinearProgress;
    progressBar_->setIndeterminate();
    busyColumn->addWidget(progressBar_);
    progressLabel_ = new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    busyColumn->addWidget(progressLabel_);
    column->addWidget(busyRow_);

    later_ = new ui::Button(QStringLiteral("稍后再说（保留冲突提示）"), ui::Button::Kind::text);
    connect(later_, &QAbstractButton::clicked, this, [this] { decide(Action::defer); });
    column->addWidget(later_, 0, Qt::AlignHCenter);
}

// Makes one card per sampled conflict, with this device's text above the other's.
QWidget* ConflictResolutionSheet::buildDiffSection()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        new ui::Label(QStringLiteral("差异样例（共 %1 处 · 高亮处为不同内容）").arg(pending_.size()),
            ui::TextStyle::titleSmall));
    for (int i = 0; i < std::min(kSamples, int(pending_.size())); ++i) {
        const ConflictRecord& c = pending_[i];
        // The comparison works on the shortened previews, not on the full contents, so a
        // difference beyond the cut is not highlighted.
        const QString a = ConflictPreview::of(c.versionA().content());
        const QString b = ConflictPreview::of(c.versionB().content());
        auto* box = new ui::Card;
        box->setTone(ui::Card::Tone::sunken);
        box->setPadding(12);
        box->column()->addWidget(new ui::Label(QStringLiteral("本机（%1）：").arg(c.versionA().deviceId()),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
        box->column()->addWidget(new DiffLabel(a, b, ui::ColorRole::primary));
        box->column()->addWidget(new ui::Label(QStringLiteral("对端（%1）：").arg(c.versionB().deviceId()),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
        // The arguments are swapped against the label above: each label shows its own text and
        // marks what the other one lacks.
        box->column()->addWidget(new DiffLabel(b, a, ui::ColorRole::danger));
        column->addWidget(box);
    }
    // With 8 pending conflicts, 5 are shown and this line reports the remaining 3; with 5 or fewer
    // it is left out.
    if (pending_.size() > kSamples)
        column->addWidget(new ui::Label(
            QStringLiteral("还有 %1 处未列出，会按你上面的选择一起处理。").arg(pending_.size() - kSamples),
            ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    return section;
}

// The one place where state reaches the widgets, so call it after each change of busy_, error_ or
// progress_.
void ConflictResolutionSheet::refresh()
{
    if (pending_.isEmpty())
        return;
    close_->setEnabled(!busy_);
    for (ui::Card* card : cards_)
        card->setEnabled(!busy_);
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    busyRow_->setVisible(busy_);
    progressLabel_->setText(progress_);
    // Hidden while busy, whereas the cards and the close button stay in place and are merely
    // disabled.
    later_->setVisible(!busy_);
}

// Gives null for defer, whose value 3 lies just past the three cards, and for each action when
// nothing was pending.
ui::Card* ConflictResolutionSheet::choiceCard(Action action) const
{
    const int i = int(action);
    return i < cards_.size() ? cards_[i] : nullptr;
}

QString ConflictResolutionSheet::explanationText() const
{
    // The label does not exist when the sheet opened with nothing pending.
    return explanation_ ? explanation_->text() : QString();
}

QString ConflictResolutionSheet::visibleText() const
{
    QStringList out;
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child))
            collectText(w, out);
    return out.join(QLatin1Char('\n'));
}

// Runs one decision from click to closing. A failed resolve leaves the sheet open and usable
// again; after a success or a deferral busy_ stays set, so further clicks are ignored while the
// sheet closes.
QCoro::Task<void> ConflictResolutionSheet::decide(Action action)
{
    // Tested and set without an await in between, so two quick clicks cannot both get through.
    if (busy_ || pending_.isEmpty())
        co_return;
    // Becomes null if the sheet is destroyed during an await. After each co_await, test it before
    // touching any member.
    QPointer<ConflictResolutionSheet> self(this);
    if (action == Action::defer) {
        busy_ = true;
        refresh();
        try {
            if (callbacks_.onDefer) {
                auto deferring = callbacks_.onDefer();
                co_await std::move(deferring);
            }
        } catch (...) {
            // Deferring only stops the automatic prompt: the sheet closes either way.
        }
        if (self)
            self->closeSheet();
        co_return;
    }
    // Kept in a local because the log line after the await needs it.
    const int n = int(pending_.size());
    busy_ = true;
    error_.clear();
    progress_ = QStringLiteral("正在应用 %1 条…").arg(n);
    refresh();
    int resolved = 0;
    try {
        // An empty onResolve throws std::bad_function_call, which the handler below shows like any
        // other failure; an empty onDefer is simply skipped.
        auto resolving = callbacks_.onResolve(strategyOf(action));
        resolved = co_await std::move(resolving);
    } catch (...) {
        // The leading :: is needed, since the member errorText() would otherwise hide the free
        // function.
        const QString error = ::errorText(std::current_exception());
        if (!self)
            co_return;
        // Clearing busy_ before refresh() enables the cards again, so the user can retry or pick
        // another side under the error text.
        self->busy_ = false;
        self->progress_.clear();
        self->error_ = QStringLiteral("应用失败：") + error;
        self->refresh();
        co_return;
    }
    if (!self)
        co_return;
    // The number settled goes to the log and decides nothing: the sheet closes also when it is
    // lower than n.
    qDebug().noquote() << QStringLiteral("[conflict] bulk resolved %1 / %2").arg(resolved).arg(n);
    self->closeSheet();
}

// Emits done() before closing. Outside a bottom sheet the signal is all that happens. Deferring
// closes with Accepted too, so the result code does not tell it from a resolve.
void ConflictResolutionSheet::closeSheet()
{
    Q_EMIT done();
    if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
        sheet->close(ui::ModalLayer::Accepted);
}
