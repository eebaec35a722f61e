/*
 * Lets the user mark one passage spoken by the AI and one of their own in a chat log, and turns
 * the pair into anchors for reading the log's layout. The log is cut to a preview once, and
 * showing, copying and matching all work on that cut text. A selection in the preview is copied
 * into one of two fields, which can also be typed or pasted into. Finishing builds the anchors
 * from both fields and emits them, or shows a hint and stays open. The coroutine at the end wraps
 * this in a dialog page and returns the anchors once the page has closed.
 */
#include "features/import/ui/manual_anchor_sheet.h"

#include "text/import_text.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/page_layer.h"
#include "ui/scroll_bars.h"
#include "ui/text_area.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include <memory>

namespace {

// The two fields are told apart by colour as well as by their labels.
const QColor kAiAccent(0x3B, 0x82, 0xF6);
const QColor kHumanAccent(0x16, 0xA3, 0x4A);
constexpr int kPreviewLines = 8;
// Widest the content may grow; resizeEvent() turns the rest of the window into side margins.
constexpr int kMaxColumnWidth = 760;

// Cuts to at most `count` UTF-16 units without splitting a character stored as two. With count 5
// and the first half of an emoji at index 4, the cut moves back to 4 and the emoji is left out
// whole. `count` must be at least 1 when the text is longer than it, because the unit before the
// cut is read.
QString leading(const QString& text, int count)
{
    if (text.size() <= count)
        return text;
    int cut = count;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

// The Ignored width policy keeps the long captions from setting a minimum width for the sheet; the
// row's equal stretches then give both buttons the same share.
ui::Button* fillButton(const QString& text)
{
    auto* button = new ui::Button(text, ui::Button::Kind::outlined);
    button->setIcon(ui::Icon::arrowDown);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return button;
}

ui::TextArea* sampleField(const QString& label, const QString& placeholder, const QColor& accent)
{
    auto* field = new ui::TextArea(label);
    field->setPlaceholder(placeholder);
    field->setLineRange(2, 3);
    field->setAccent(accent);
    // Never squeezed below its lines when the page is short: the page scrolls instead.
    field->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return field;
}

} // namespace

// The fields are made in the initialiser list without a parent and get one when they are laid out
// inside the scroll area below.
ManualAnchorSheet::ManualAnchorSheet(const QString& rawText, QWidget* parent)
    : QWidget(parent)
    , text_(leading(rawText, kPreviewChars))
    , aiField_(sampleField(QStringLiteral("① AI 说的话（粘贴一段它的回复）"),
          QStringLiteral("例：(*突然停住*) 你好呀"), kAiAccent))
    , humanField_(sampleField(QStringLiteral("② 你说的话（粘贴一段你的发言）"),
          QStringLiteral("例：帮我把这段话改得更口语一点"), kHumanAccent))
{
    setObjectName(QStringLiteral("ManualAnchorSheet"));
    // The preview keeps its height; only the two fields scroll when the window is short.
    column_ = new QVBoxLayout(this);
    auto* column = column_;
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);

    auto* warning = new ui::Card;
    warning->setTone(ui::Card::Tone::danger);
    warning->setPadding(12);
    auto* warningRow = new QHBoxLayout;
    warningRow->setSpacing(10);
    auto* warningIcon = new ui::IconView(ui::Icon::warning, ui::ColorRole::danger);
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    auto* warningText = new ui::Label(
        QStringLiteral(
            "请在下方标出【一段 AI "
            "说的话】和【一段你说的话】。只填说的话本身，不要把角色名（如「我」「AI」）和时间戳写进去！"
            "系统会看你标的内容前面紧邻的标记，自动学会区分角色和时间。电脑可拖选后点\"填入\"，手机可直接长按"
            "粘贴或手动输入。"),
        ui::TextStyle::bodySmall, ui::ColorRole::danger);
    warningRow->addWidget(warningText, 1);
    warning->column()->addLayout(warningRow);
    column->addWidget(warning);

    auto* captionRow = new QHBoxLayout;
    // Shows the length of the cut text, so a short log gives its own length and not the limit.
    captionRow->addWidget(
        new ui::Label(QStringLiteral("原文预览（前 %1 字）").arg(text_.size()), ui::TextStyle::titleSmall),
        1);
    auto* copyAll = new ui::Button(QStringLiteral("复制全部"), ui::Button::Kind::text);
    copyAll->setSize(ui::Button::Size::small);
    copyAll->setIcon(ui::Icon::copy);
    connect(copyAll, &QAbstractButton::clicked, this, &ManualAnchorSheet::copyPreview);
    captionRow->addWidget(copyAll);
    column->addLayout(captionRow);

    auto* previewField = new ui::TextArea;
    previewField->setLineRange(kPreviewLines, kPreviewLines);
    preview_ = previewField->editor();
    preview_->setObjectName(QStringLiteral("anchorPreview"));
    preview_->setReadOnly(true);
    // Has to follow setReadOnly(), which sets these flags itself. The keyboard flag allows a
    // passage to be selected without a mouse.
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    preview_->setPlainText(text_);
    column->addWidget(previewField);

    auto* fillRow = new QHBoxLayout;
    fillRow->setSpacing(12);
    auto* fillAiButton = fillButton(QStringLiteral("将选中内容填入下方「AI 说的话」中"));
    auto* fillHumanButton = fillButton(QStringLiteral("将选中内容填入下方「用户（我）说的话」中"));
    connect(fillAiButton, &QAbstractButton::clicked, this, &ManualAnchorSheet::fillAi);
    connect(fillHumanButton, &QAbstractButton::clicked, this, &ManualAnchorSheet::fillHuman);
    fillRow->addWidget(fillAiButton, 1);
    fillRow->addWidget(fillHumanButton, 1);
    column->addLayout(fillRow);

    auto* scroll = new ui::ScrollArea;
    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 4, 0, 4);
    fieldColumn->setSpacing(12);
    fieldColumn->addWidget(aiField_);
    fieldColumn->addWidget(humanField_);
    fieldColumn->addStretch(1);
    scroll->setWidget(fields);
    // The only part of the column with a stretch, so it takes up the height the others leave.
    column->addWidget(scroll, 1);

    auto* done = new ui::Button(QStringLiteral("两段都标好了，开始识别"));
    done->setObjectName(QStringLiteral("anchorDone"));
    done->setIcon(ui::Icon::check);
    connect(done, &QAbstractButton::clicked, this, &ManualAnchorSheet::finish);
    column->addWidget(done);
    // Focus given to the sheet goes to the preview, where selecting starts.
    setFocusProxy(preview_);
}

void ManualAnchorSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A calm reading width on a wide window; the margins, not a wrapper, keep the wrapped
    // texts' heights known to the scroll area.
    const int side = std::max(24, (width() - kMaxColumnWidth) / 2);
    // At a width of 1000 each side gets (1000 - 760) / 2 = 120, leaving 760 for the content. From
    // 808 downwards the margin stays at 24 and the content shrinks instead.
    column_->setContentsMargins(side, 16, side, 20);
}

// Gives an empty string when nothing is selected, which fillInto() takes as the sign to show its
// hint.
QString ManualAnchorSheet::selectedText() const
{
    const QTextCursor cursor = preview_->textCursor();
    if (!cursor.hasSelection() || cursor.selectionStart() < 0
        || cursor.selectionStart() >= cursor.selectionEnd())
        return QString();
    QString selected = cursor.selectedText();
    // Qt puts U+2029 between the lines of a selection. Left in, it would make a passage of several
    // lines differ from text_, where finish() has the samples looked up.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return trimText(selected);
}

void ManualAnchorSheet::fillAi()
{
    fillInto(aiField_);
}

void ManualAnchorSheet::fillHuman()
{
    fillInto(humanField_);
}

// Replaces whatever the field held. Without a selection the field is left as it was, so a stray
// click loses nothing.
void ManualAnchorSheet::fillInto(ui::TextArea* field)
{
    const QString selected = selectedText();
    if (selected.isEmpty()) {
        hint(QStringLiteral("请先在上方文字里拖选一段"));
        return;
    }
    field->setText(selected);
}

// Copies the whole preview whatever is selected, and not the part of the log beyond the cut.
void ManualAnchorSheet::copyPreview()
{
    QGuiApplication::clipboard()->setText(text_);
    hint(QStringLiteral("已复制全部文字，可粘贴到下方输入框"));
}

void ManualAnchorSheet::finish()
{
    // The order is AI sample, source text, user sample. All three are strings, so a mix-up would
    // compile and swap the roles.
    const std::optional<ManualAnchors> anchors
        = ManualAnchors::build(aiField_->text(), text_, humanField_->text());
    if (!anchors) {
        hint(QStringLiteral("两段都要标注，且文字必须能在上方原文里找到（可直接粘贴原文片段）"));
        return;
    }
    // The sheet does not close itself; the receiver of the signal ends the page.
    Q_EMIT anchorsReady(*anchors);
}

void ManualAnchorSheet::hint(const QString& message)
{
    showSnackBar(this, message);
}

// Gives an empty optional when the page is closed without a valid pair of samples, so the caller
// can tell giving up from success.
QCoro::Task<std::optional<ManualAnchors>> showManualAnchorSheet(QWidget* context, QString rawText)
{
    // Held by both the waiting coroutine and the signal handler, so the value lives as long as
    // either needs it.
    auto result = std::make_shared<std::optional<ManualAnchors>>();
    auto* sheet = new ManualAnchorSheet(rawText);
    ui::PageLayer* page = ui::PageLayer::pushDialog(context, QStringLiteral("手动标注角色"), sheet);
    QObject::connect(
        sheet, &ManualAnchorSheet::anchorsReady, page, [result, page](const ManualAnchors& anchors) {
            *result = anchors;
            // Comes after the result is stored, because finishing the page is what lets the wait
            // below end and the result be read.
            page->finish(ui::ModalLayer::Accepted);
        });
    co_await ui::ModalLayer::waitFor(page);
    co_return *result;
}
