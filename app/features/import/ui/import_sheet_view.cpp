// The drawing half of the import sheet: everything under the file card is rebuilt from the
// screen state whenever it changes.
#include "features/import/ui/import_sheet.h"

#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/spinner.h"
#include "ui/status_box.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A header row that opens and closes a panel: optional icon, title, arrow.
ui::Card* panelHeader(const QString& name, const QString& text, bool warn, ui::ColorRole role, bool open)
{
    // The card comes back without a parent and without a click handler: the caller adds it to a
    // layout, which gives it an owner, and connects clicked() itself. Open or shut is only drawn
    // here, from the `open` argument, so the arrow is right only as long as the panel is rebuilt
    // after each toggle.
    auto* header = new ui::Card();
    header->setObjectName(name);
    header->setTone(warn ? ui::Card::Tone::danger : ui::Card::Tone::sunken);
    header->setClickable(true);
    header->setPadding(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The failure header carries its own "⚠" in the text.
    if (warn && !text.startsWith(QStringLiteral("⚠")))
        row->addWidget(new ui::IconView(ui::Icon::warning, role, 18));
    // The stretch of 1 gives the title all the spare width and so holds the arrow at the right
    // edge.
    row->addWidget(new ui::Label(text, ui::TextStyle::titleSmall, role), 1);
    row->addWidget(new ui::IconView(open ? ui::Icon::chevronUp : ui::Icon::chevronDown, role, 18));
    header->column()->addLayout(row);
    return header;
}

// The round "我" / "AI" mark in front of a message in the role review.
class RoleBadge : public QWidget {
public:
    explicit RoleBadge(bool user)
        : user_(user)
    {
        // Equal sides make the ellipse drawn over rect() a circle. The mark is painted rather than
        // held in a label, so the accessible name is the only place where its text can be read
        // from outside.
        setFixedSize(28, 28);
        setAccessibleName(text());
    }
    QString text() const { return user_ ? QStringLiteral("我") : QStringLiteral("AI"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color(user_ ? ui::ColorRole::primary : ui::ColorRole::primarySoft));
        painter.drawEllipse(rect());
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ui::color(user_ ? ui::ColorRole::onPrimary : ui::ColorRole::primary));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool user_;
};

} // namespace

// Empties the column under the file card. The commit button is one of the widgets about to go, so
// its pointer is dropped first and commitButton() gives null until refresh() builds a new one.
void ImportSheet::clearBody()
{
    commitButton_ = nullptr;
    while (QLayoutItem* item = body_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the sheet at once (a lookup must not find it); deleted later because the
            // click that got here may come from inside it.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller. Deleting the item does not delete the
        // widget it held, which is why the widget is dealt with separately above.
        delete item;
    }
}

// Builds the body anew from the fields, top to bottom: status box, role card, commit button. The
// widgets keep no state of their own, so code that changes a field shown here has to call this
// afterwards or the sheet goes on showing the old value.
void ImportSheet::refresh()
{
    clearBody();
    fileLabel_->setText(
        fileName_ ? *fileName_ : QStringLiteral("点击选择对话文件（.json / .teamJson / .txt / .md / .zip）"));
    fileLabel_->setRole(fileName_ ? ui::ColorRole::textPrimary : ui::ColorRole::textSecondary);

    if (status_) {
        auto* box = new ui::StatusBox();
        box->setObjectName(QStringLiteral("ImportStatusBox"));
        box->label()->setObjectName(QStringLiteral("ImportStatusText"));
        // Work under way (parsing, the model reading the layout, re-reading a marking) shows a
        // spinner beside its line; a failure shows in the error look.
        static const QStringList working { QStringLiteral("解析中…"),
            QStringLiteral("正在自动识别聊天记录排版…"), QStringLiteral("正在根据你标注的标记重新识别…") };
        // A failure wins over everything else, then work, then plain information. The texts are
        // compared whole: "解析中…" spins even while busy_ is false, and any other text spins only
        // while busy_ is true.
        ui::StatusBox::State state = ui::StatusBox::State::info;
        if (statusFailed_)
            state = ui::StatusBox::State::failed;
        else if (working.contains(*status_) || busy_)
            state = ui::StatusBox::State::working;
        box->setStatus(*status_, state);
        body_->addWidget(box);
    }
    // A plain-text log gets the card even when no message was found in it, since the card holds
    // the way into manual marking. A JSON file without messages has nothing to check and gets
    // none.
    if (parseResult_ && ((messages_ && !messages_->isEmpty()) || rawText_))
        body_->addWidget(buildRoleCard());
    // Tests whether a list is there, not whether it has entries: an empty list still brings the
    // button, an absent one leaves commitButton_ null.
    if (messages_) {
        commitButton_ = new ui::Button(QStringLiteral("确认导入"), ui::Button::Kind::filled);
        commitButton_->setObjectName(QStringLiteral("ImportCommitButton"));
        commitButton_->setIcon(ui::Icon::download);
        commitButton_->setBusy(busy_);
        // The coroutine starts running at the call and goes on after the returned task is dropped,
        // so the click handler does not wait for it.
        connect(commitButton_, &QAbstractButton::clicked, this, [this] { commit(); });
        body_->addWidget(commitButton_);
    }
    // Shown now rather than on the next turn of the event loop, so the sheet never draws a
    // frame without them.
    for (int i = 0; i < body_->count(); ++i) {
        // Items that hold a layout or a spacer have no widget and are passed over.
        if (QWidget* widget = body_->itemAt(i)->widget())
            widget->show();
    }
    // Sent last, so that a listener finds the new widgets in place and commitButton() up to date.
    Q_EMIT stateChanged();
}

// Sums up who said how much and adds the means of correction that fits the source. The counts are
// taken once, while building, so a swapped role shows in them only after the next refresh().
QWidget* ImportSheet::buildRoleCard()
{
    auto* card = new ui::Card();
    card->setObjectName(QStringLiteral("ImportRoleCard"));
    card->setPadding(16);
    card->column()->setSpacing(12);
    auto* summary = new ui::Label(QStringLiteral("角色：用户 ") + QString::number(countOf(MessageRole::user))
            + QStringLiteral(" 条 · AI ") + QString::number(countOf(MessageRole::assistant))
            + QStringLiteral(" 条"),
        ui::TextStyle::titleSmall);
    summary->setObjectName(QStringLiteral("ImportRoleSummary"));
    card->column()->addWidget(summary);
    card->column()->addWidget(new ui::Label(rawText_
            ? QStringLiteral(
                "已自动识别角色。若发现角色不对（比如你说的话跑到了 AI 那边），再用下面的「手动标注」修正。")
            : QStringLiteral("JSON 文件按内部 role 字段判断说话人。"),
        ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    // The presence of raw text decides which tool is offered: marking samples for a log, swapping
    // message by message otherwise. The two never appear together, which lets them share
    // panelExpanded_.
    if (rawText_)
        card->column()->addWidget(buildManualAnchorEntry());
    else if (messages_ && !messages_->isEmpty())
        card->column()->addWidget(buildJsonRoleReview());
    // Does not depend on the choice above; it follows whichever panel was added.
    if (!unclassified_.isEmpty())
        card->column()->addWidget(buildUnclassifiedBox());
    return card;
}

// Reads messages_ without testing it, so it may be called only when a list is present, as
// buildRoleCard() makes sure. While the panel is closed just the header is built, which spares a
// long chat one row of widgets per message.
QWidget* ImportSheet::buildJsonRoleReview()
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("ImportRoleReview"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = panelHeader(QStringLiteral("ImportRoleReviewHeader"),
        QStringLiteral("核对角色（可逐条对调）"), false, ui::ColorRole::textPrimary, panelExpanded_);
    // panelExpanded_ is read at the click, not when the handler is connected, so the click always
    // flips the current state.
    connect(header, &ui::Card::clicked, this, [this] { setPanelExpanded(!panelExpanded_); });
    column->addWidget(header);
    if (!panelExpanded_)
        return panel;
    column->addWidget(
        new ui::Label(QStringLiteral("JSON 按内部 role 字段判断说话人。若发现角色分反，点每条右侧按钮对调。"),
            ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    for (int i = 0; i < messages_->size(); ++i) {
        const ChatMessage& m = (*messages_)[i];
        // Every role other than user is drawn with the "AI" mark.
        const bool user = m.role() == MessageRole::user;
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("ImportRoleRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* badge = new RoleBadge(user);
        badge->setObjectName(QStringLiteral("ImportRoleBadge"));
        line->addWidget(badge);
        auto* text = new ui::Label(reviewText(m.content()), ui::TextStyle::bodySmall);
        // The text is already cut to a fixed number of characters; eliding also handles a row too
        // narrow for even that much.
        text->setElided(true);
        line->addWidget(text, 1);
        auto* swap = new ui::IconButton(ui::Icon::sync, QStringLiteral("对调角色"));
        swap->setObjectName(QStringLiteral("ImportRoleSwap"));
        // The button remembers the position, not the message. The rows therefore fit only the list
        // they were built from, and a change in its order or length needs a refresh() before the
        // next click.
        connect(swap, &QAbstractButton::clicked, this, [this, i] { toggleMessageRole(i); });
        line->addWidget(swap);
        column->addWidget(row);
    }
    return panel;
}

// Offers manual marking in two looks. After a failed analysis it is a red call to action;
// otherwise it stays muted, so that it does not draw users away from the automatic result. Closed,
// it is only the header.
QWidget* ImportSheet::buildManualAnchorEntry()
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("ImportManualPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool failed = analysisFailed_;
    auto* header = panelHeader(QStringLiteral("ImportManualHeader"),
        failed ? QStringLiteral("⚠ 自动识别失败，建议手动标注") : QStringLiteral("导入异常时才用：手动标注"),
        true, failed ? ui::ColorRole::danger : ui::ColorRole::textSecondary, panelExpanded_);
    // warn was passed as true to get the warning icon, which also sets the danger tone; the
    // ordinary case keeps the icon and goes back to the quiet tone. In the failure case the text
    // begins with "⚠", so no icon is added and the tone stays.
    if (!failed)
        header->setTone(ui::Card::Tone::sunken);
    connect(header, &ui::Card::clicked, this, [this] { setPanelExpanded(!panelExpanded_); });
    column->addWidget(header);
    if (!panelExpanded_)
        return panel;
    column->addWidget(
        new ui::Label(QStringLiteral("手动标注用于自动识别出错时兜底：你标出一段 AI "
                                     "说的话、一段你说的话，系统据此学会角色和时间的标记格式。"),
            ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    column->addWidget(new ui::Label(QStringLiteral("⚠ "
                                                   "注意：标注错误会导致导入异常！正常情况下请用自动识别，只"
                                                   "有当角色明显分错、或自动识别失败时才使用此功能。"),
        ui::TextStyle::bodySmall, failed ? ui::ColorRole::danger : ui::ColorRole::warning));
    auto* button = new ui::Button(
        QStringLiteral("手动标注"), failed ? ui::Button::Kind::danger : ui::Button::Kind::outlined);
    button->setObjectName(QStringLiteral("ImportManualButton"));
    button->setIcon(ui::Icon::edit);
    // Fixed at build time: the button follows busy_ only through the next refresh().
    button->setEnabled(!busy_);
    connect(button, &QAbstractButton::clicked, this, [this] { remark(); });
    column->addWidget(button, 0, Qt::AlignLeft);
    return panel;
}

// Lists the lines that found no speaker and leads back to marking. The caller checks that there is
// at least one, as the heading would otherwise count 0.
QWidget* ImportSheet::buildUnclassifiedBox()
{
    auto* box = new ui::Card();
    box->setObjectName(QStringLiteral("ImportUnclassifiedBox"));
    box->setTone(ui::Card::Tone::danger);
    box->setPadding(12);
    box->column()->setSpacing(4);
    box->column()->addWidget(new ui::Label(QStringLiteral("以下 ") + QString::number(unclassified_.size())
            + QStringLiteral(" 行无法自动归类，请标注后再导入："),
        ui::TextStyle::bodySmall, ui::ColorRole::danger));
    // The type is spelled out because size() and the constant may differ in integer type, and qMin
    // needs both arguments to be the same.
    const int shown = qMin<int>(kShownUnclassified, unclassified_.size());
    for (int i = 0; i < shown; ++i) {
        auto* line = new ui::Label(
            unclassifiedLineText(unclassified_[i]), ui::TextStyle::caption, ui::ColorRole::danger);
        line->setObjectName(QStringLiteral("ImportUnclassifiedLine"));
        box->column()->addWidget(line);
    }
    // With 13 lines, ten are listed and this one reads "…还有 3 行"; with exactly ten it is left out.
    if (unclassified_.size() > kShownUnclassified) {
        auto* more = new ui::Label(QStringLiteral("…还有 ")
                + QString::number(unclassified_.size() - kShownUnclassified) + QStringLiteral(" 行"),
            ui::TextStyle::caption, ui::ColorRole::danger);
        more->setObjectName(QStringLiteral("ImportUnclassifiedMore"));
        box->column()->addWidget(more);
    }
    auto* button = new ui::Button(QStringLiteral("重新标注以归类"), ui::Button::Kind::danger);
    button->setObjectName(QStringLiteral("ImportRemarkButton"));
    button->setSize(ui::Button::Size::small);
    button->setEnabled(!busy_);
    // Starts the same step as the button in the manual panel, but can be reached while that panel
    // is closed.
    connect(button, &QAbstractButton::clicked, this, [this] { remark(); });
    box->column()->addWidget(button, 0, Qt::AlignLeft);
    return box;
}
