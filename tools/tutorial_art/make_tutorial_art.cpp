// Draws the thirteen step illustrations of the API tutorial page into
// app/assets/tutorial/tutorial_NN.png. They are our own simple wireframes of each step (a
// browser window, the control to use ringed and pointed at), not pictures of any real site.
//
//   g++ -std=c++20 -fPIC tools/tutorial_art/make_tutorial_art.cpp -o /tmp/make_tutorial_art \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_tutorial_art app/assets/tutorial
//
// With "--cos" it draws the 42 pictures of the COS setup tutorial in the same manner (a console
// of the cloud vendor sketched in wireframe, every secret a solid block) into
// app/assets/tutorial_cos/imageN.png:
//   QT_QPA_PLATFORM=offscreen /tmp/make_tutorial_art --cos app/assets/tutorial_cos
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace {

// Size of a picture in pixels. Many positions below are written out for this canvas, so changing
// it means going through the drawings as well.
constexpr int kWidth = 560;
constexpr int kHeight = 400;
// QColor needs no application object, so these can be built before main() creates one.
const QColor kInk(0x1F, 0x29, 0x37);
const QColor kMuted(0x6B, 0x72, 0x80);
const QColor kLine(0xD8, 0xDE, 0xE6);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kDesk(0xF3, 0xF5, 0xF8);
const QColor kBlue(0x25, 0x63, 0xEB);
const QColor kBlueSoft(0xE3, 0xEC, 0xFD);
// Kept for the rings, outlines and badges that guide the reader, so that they stand out from the
// drawn controls.
const QColor kMark(0xF5, 0x9E, 0x0B);

QFont font(int px, bool bold = false)
{
    // The size is set in pixels, not points, so the text fills the same space whatever resolution
    // the platform reports. The second family serves where the first is not installed.
    QFont f;
    f.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans") });
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

void text(QPainter& p, QRectF r, const QString& s, int px, QColor c = kInk, bool bold = false,
    int align = Qt::AlignLeft | Qt::AlignVCenter)
{
    // Font and pen stay set on the painter afterwards. The helpers do not save and restore its
    // state, so code that draws directly has to set its own pen and brush first.
    p.setFont(font(px, bold));
    p.setPen(c);
    p.drawText(r, align, s);
}

void box(QPainter& p, QRectF r, QColor fill, QColor border = kLine, qreal radius = 8)
{
    // A fully transparent border means no outline at all; Qt::NoPen also avoids the width a pen
    // would add to the shape.
    p.setPen(border.alpha() ? QPen(border, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void field(QPainter& p, QRectF r, const QString& hint, const QString& value = {})
{
    box(p, r, kPaper);
    // A value takes the place of the hint and is drawn in ink, the hint in grey. With both empty
    // the field is just an empty frame.
    text(p, r.adjusted(12, 0, -12, 0), value.isEmpty() ? hint : value, 15, value.isEmpty() ? kMuted : kInk);
}

void button(QPainter& p, QRectF r, const QString& label, bool filled = true)
{
    // The unfilled form swaps the colours: blue outline and label on white, for the secondary
    // choice of a pair.
    box(p, r, filled ? kBlue : kPaper, filled ? QColor(Qt::transparent) : kBlue);
    text(p, r, label, 15, filled ? kPaper : kBlue, true, Qt::AlignCenter);
}

// The control to use: an amber ring around it and a pointer at its lower right.
void mark(QPainter& p, QRectF r)
{
    // Without this the ring would be filled with the brush of the last shape and hide the control
    // it surrounds.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kMark, 3));
    // The ring lies 6 px outside the control, so mark() is called after the control is drawn, and
    // a neighbour needs more than that distance to stay clear of it.
    p.drawRoundedRect(r.adjusted(-6, -6, 6, 6), 12, 12);
    // The tip is 8 px left of and 4 px above the lower right corner, so the pointer touches the
    // control while its body hangs outside, below and to the right.
    const QPointF tip = r.bottomRight() + QPointF(-8, -4);
    QPainterPath arrow;
    arrow.moveTo(tip);
    arrow.lineTo(tip + QPointF(6, 26));
    arrow.lineTo(tip + QPointF(12, 18));
    arrow.lineTo(tip + QPointF(22, 28));
    arrow.lineTo(tip + QPointF(27, 23));
    arrow.lineTo(tip + QPointF(17, 13));
    arrow.lineTo(tip + QPointF(26, 8));
    arrow.closeSubpath();
    // The white outline keeps the dark pointer visible over dark areas and over text.
    p.setPen(QPen(kPaper, 2));
    p.setBrush(kInk);
    p.drawPath(arrow);
}

// A browser window with the address line; returns the page area.
QRectF browser(QPainter& p, const QString& address)
{
    // Paints the whole canvas, so browser() has to come before anything else in a picture.
    p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
    // The window frame is 16 px in from each side, which makes it 528 by 368 px.
    const QRectF frame(16, 16, kWidth - 32, kHeight - 32);
    box(p, frame, kPaper, kLine, 12);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xCB, 0xD2, 0xDC));
        p.drawEllipse(QPointF(36 + i * 16, 38), 5, 5);
    }
    // A transparent border leaves just the grey fill, so the address line looks sunk into the
    // title bar.
    box(p, QRectF(96, 27, kWidth - 140, 22), kDesk, QColor(Qt::transparent), 11);
    text(p, QRectF(108, 27, kWidth - 160, 22), address, 12, kMuted);
    p.setPen(QPen(kLine, 1.5));
    p.drawLine(QPointF(17, 60), QPointF(kWidth - 17, 60));
    // The page is 526 by 322 px from (17, 61). That is 1 px inside the frame, so fills on the page
    // do not paint over the border.
    return QRectF(17, 61, kWidth - 34, kHeight - 78);
}

// The platform's console: a menu on the left; returns the content area.
QRectF console(QPainter& p, const QString& chosen)
{
    const QRectF page = browser(p, QStringLiteral("https://开放平台/控制台"));
    // The left 150 px of the page are the menu; the returned area begins 20 px to the right of it.
    const QRectF menu(page.left(), page.top(), 150, page.height());
    p.fillRect(menu.adjusted(0, 0, 0, -1), QColor(0xF8, 0xFA, 0xFC));
    text(p, QRectF(menu.left() + 18, menu.top() + 12, 120, 28), QStringLiteral("开放平台"), 16, kInk, true);
    const QStringList items { QStringLiteral("用量信息"), QStringLiteral("API keys"), QStringLiteral("充值"),
        QStringLiteral("账单"), QStringLiteral("个人信息") };
    for (int i = 0; i < items.size(); ++i) {
        const QRectF row(menu.left() + 10, menu.top() + 52 + i * 40, 130, 32);
        // The row is found by its text, so the argument must equal an item exactly. An empty
        // string highlights none.
        if (items[i] == chosen)
            box(p, row, kBlueSoft, QColor(Qt::transparent), 6);
        text(p, row.adjusted(12, 0, 0, 0), items[i], 15, items[i] == chosen ? kBlue : kInk);
    }
    // On this canvas the content area comes out as 336 by 290 px from (187, 77), and the drawings
    // divide that width among their boxes.
    return QRectF(menu.right() + 20, page.top() + 16, page.right() - menu.right() - 40, page.height() - 32);
}

QRectF menuRow(QRectF, int index)
{
    // Repeats the row geometry of console() in fixed numbers and does not use the rectangle passed
    // in. The two must change together: index 1 gives y = 61 + 52 + 40 = 153, the "API keys" row.
    return QRectF(17 + 10, 61 + 52 + index * 40, 130, 32);
}

// A dialog over a dimmed page; returns its body.
QRectF dialog(QPainter& p, QRectF under, const QString& title, qreal height = 190)
{
    // A translucent black over the given area greys what was drawn there, so the page comes first
    // and the dialog after it.
    p.fillRect(under, QColor(0, 0, 0, 60));
    // 340 px wide and centred on the dimmed area.
    const QRectF d(under.center().x() - 170, under.center().y() - height / 2, 340, height);
    box(p, d, kPaper, kLine, 12);
    text(p, QRectF(d.left() + 20, d.top() + 14, d.width() - 40, 28), title, 17, kInk, true);
    // Leaves out the title row and the padding. A height of 190 gives a body of 300 by 122 px, and
    // callers place their buttons upwards from its bottom.
    return d.adjusted(20, 52, -20, -16);
}

using Drawing = std::function<void(QPainter&)>;

// Maps a picture number to the function that draws it. Nothing is painted here: main() calls the
// functions later. The number becomes part of the file name, so the entries may be listed in the
// order of the tutorial's steps, which is not the numeric one.
std::map<int, Drawing> drawings()
{
    std::map<int, Drawing> d;
    // Step one: sign up, skip the guide, verify.
    d[2] = [](QPainter& p) {
        const QRectF page = browser(p, QStringLiteral("https://开放平台/sign_in"));
        // A card 300 px wide, centred on the page; the fields inside keep 24 px from both sides,
        // hence their width of 252.
        const QRectF card(page.center().x() - 150, page.top() + 24, 300, 270);
        box(p, card, kPaper, kLine, 12);
        text(p, QRectF(card.left(), card.top() + 16, card.width(), 30), QStringLiteral("注册 / 登录"), 20,
            kInk, true, Qt::AlignCenter);
        field(p, QRectF(card.left() + 24, card.top() + 64, 252, 40), QStringLiteral("手机号或邮箱"));
        field(p, QRectF(card.left() + 24, card.top() + 116, 150, 40), QStringLiteral("验证码"));
        button(p, QRectF(card.left() + 184, card.top() + 116, 92, 40), QStringLiteral("获取"), false);
        const QRectF go(card.left() + 24, card.top() + 184, 252, 44);
        button(p, go, QStringLiteral("注册并登录"));
        // Drawn last, so that ring and pointer lie over everything else.
        mark(p, go);
    };
    d[7] = [](QPainter& p) {
        // An empty name leaves the menu without a highlight.
        const QRectF content = console(p, QString());
        // Covers the same rectangle that browser() returns, so menu and content are dimmed while
        // the title bar stays bright.
        const QRectF body = dialog(p, QRectF(17, 61, kWidth - 34, kHeight - 78), QStringLiteral("新手引导"));
        text(p, QRectF(body.left(), body.top(), body.width(), 40), QStringLiteral("绑定邮箱、完善资料……"), 15,
            kMuted);
        // The way past the guide is drawn as the secondary button, yet it is the one the reader
        // should use, so the ring goes here and not on the filled one.
        const QRectF skip(body.left(), body.bottom() - 40, 150, 40);
        button(p, skip, QStringLiteral("跳过 / 稍后再填"), false);
        button(p, QRectF(body.right() - 130, body.bottom() - 40, 130, 40), QStringLiteral("下一步"));
        mark(p, skip);
        (void)content;
    };
    d[8] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("用量信息"));
        const QRectF banner(content.left(), content.top(), content.width(), 64);
        box(p, banner, QColor(0xFF, 0xF4, 0xE5), QColor(0xFF, 0xD9, 0xA8));
        // The text stops 120 px before the right edge, clear of the button that begins 108 px from
        // it.
        text(p, banner.adjusted(16, 0, -120, 0), QStringLiteral("尚未实名认证"), 16, QColor(0x8A, 0x5A, 0x00),
            true);
        // 14 px above and below a height of 36 centre the button in the 64 px banner.
        const QRectF go(banner.right() - 108, banner.top() + 14, 92, 36);
        button(p, go, QStringLiteral("去认证"));
        for (int i = 0; i < 3; ++i)
            box(p, QRectF(content.left(), content.top() + 88 + i * 60, content.width(), 46), kDesk,
                QColor(Qt::transparent));
        mark(p, go);
    };
    d[9] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("个人信息"));
        text(p, QRectF(content.left(), content.top(), content.width(), 30), QStringLiteral("选择认证方式"),
            18, kInk, true);
        // Two cards of 336 / 2 - 8 = 160 px with a 16 px gap between them fill the content width
        // exactly.
        const QRectF personal(content.left(), content.top() + 48, content.width() / 2 - 8, 150);
        const QRectF company(personal.right() + 16, personal.top(), personal.width(), 150);
        box(p, personal, kBlueSoft, kBlue, 10);
        // The insets cut the 150 px card into bands: the title gets the 44 px from 16 to 60, the
        // note below it the 50 px from 60 to 110.
        text(p, personal.adjusted(16, 16, -16, -90), QStringLiteral("个人实名认证"), 17, kBlue, true);
        text(p, personal.adjusted(16, 60, -16, -40), QStringLiteral("姓名、证件号"), 14, kMuted);
        box(p, company, kPaper, kLine, 10);
        text(p, company.adjusted(16, 16, -16, -90), QStringLiteral("企业认证"), 17, kInk, true);
        text(p, company.adjusted(16, 60, -16, -40), QStringLiteral("营业执照"), 14, kMuted);
        mark(p, personal);
    };
    // Step two: create a key and copy it.
    d[10] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("API keys"));
        // Blank rows suffice as content, because this step is about the menu on the left.
        for (int i = 0; i < 4; ++i)
            box(p, QRectF(content.left(), content.top() + i * 60, content.width(), 46), kDesk,
                QColor(Qt::transparent));
        // Rings the menu row that console() has highlighted; index 1 is the place of "API keys" in
        // its item list.
        mark(p, menuRow(content, 1));
    };
    d[11] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("API keys"));
        text(p, QRectF(content.left(), content.top(), content.width(), 30), QStringLiteral("API keys"), 18,
            kInk, true);
        text(p, QRectF(content.left(), content.top() + 36, content.width(), 24),
            QStringLiteral("还没有 API key"), 14, kMuted);
        const QRectF create(content.left(), content.top() + 80, 150, 40);
        button(p, create, QStringLiteral("创建 API key"));
        mark(p, create);
    };
    d[12] = [](QPainter& p) {
        // The content area is not needed, as the dialog below covers the middle of the page.
        console(p, QStringLiteral("API keys"));
        const QRectF body
            = dialog(p, QRectF(17, 61, kWidth - 34, kHeight - 78), QStringLiteral("创建 API key"));
        text(p, QRectF(body.left(), body.top() - 6, body.width(), 22), QStringLiteral("名称"), 14, kMuted);
        field(p, QRectF(body.left(), body.top() + 20, body.width(), 40), {}, QStringLiteral("Morrowick"));
        const QRectF create(body.right() - 110, body.bottom() - 40, 110, 40);
        // Starts 230 px from the right and is 110 wide, which leaves 10 px before the create
        // button.
        button(p, QRectF(body.right() - 230, body.bottom() - 40, 110, 40), QStringLiteral("取消"), false);
        button(p, create, QStringLiteral("创建"));
        mark(p, create);
    };
    d[13] = [](QPainter& p) {
        console(p, QStringLiteral("API keys"));
        const QRectF body
            = dialog(p, QRectF(17, 61, kWidth - 34, kHeight - 78), QStringLiteral("API key 已创建"));
        text(p, QRectF(body.left(), body.top() - 6, body.width(), 22),
            QStringLiteral("请立即保存，关闭后无法再次查看"), 13, QColor(0xB2, 0x6A, 0x00));
        // The field gives up 100 px of the width: 88 for the copy button and 12 for the gap.
        field(p, QRectF(body.left(), body.top() + 22, body.width() - 100, 40), {},
            QStringLiteral("sk-8f2c……d41e"));
        const QRectF copy(body.right() - 88, body.top() + 22, 88, 40);
        button(p, copy, QStringLiteral("复制"));
        mark(p, copy);
    };
    // Step three: into the app's settings.
    d[14] = [](QPainter& p) {
        // This step takes place in a desktop window, so it paints the background and frame itself
        // in place of browser(), with the same 16 px margin.
        p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
        const QRectF window(16, 16, kWidth - 32, kHeight - 32);
        box(p, window, kPaper, kLine, 12);
        const QRectF rail(window.left(), window.top(), 64, window.height());
        // Drawn 1 px inside the window, so the rail's fill does not cover the frame.
        p.fillRect(rail.adjusted(1, 1, 0, -1), QColor(0xF8, 0xFA, 0xFC));
        for (int i = 0; i < 3; ++i)
            box(p, QRectF(rail.left() + 14, rail.top() + 20 + i * 52, 36, 36), kDesk, QColor(Qt::transparent),
                10);
        // Measured from the bottom of the rail, apart from the three grey entries placed from its
        // top.
        const QRectF gear(rail.left() + 14, rail.bottom() - 56, 36, 36);
        box(p, gear, kBlueSoft, QColor(Qt::transparent), 10);
        p.setPen(QPen(kBlue, 2.5));
        // Two unfilled circles make the gear; the box before them left its fill as the brush.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(gear.center(), 8, 8);
        p.drawEllipse(gear.center(), 3, 3);
        // A middle column of 180 px next to the rail. Its right edge is also the start from which
        // the rows of the last column are measured.
        const QRectF list(rail.right() + 1, window.top() + 1, 180, window.height() - 2);
        p.fillRect(list, kPaper);
        text(p, QRectF(list.left() + 16, list.top() + 12, 160, 28), QStringLiteral("全局设置"), 17, kInk,
            true);
        for (int i = 0; i < 4; ++i)
            box(p, QRectF(list.left() + 12, list.top() + 52 + i * 56, 156, 44), kDesk,
                QColor(Qt::transparent));
        p.setPen(QPen(kLine, 1.5));
        p.drawLine(list.topRight(), list.bottomRight());
        for (int i = 0; i < 5; ++i)
            box(p,
                QRectF(list.right() + 24, list.top() + 24 + i * 52, window.right() - list.right() - 48, 36),
                kDesk, QColor(Qt::transparent), 14);
        mark(p, gear);
    };
    d[3] = [](QPainter& p) {
        p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
        const QRectF card(60, 30, kWidth - 120, kHeight - 60);
        box(p, card, kPaper, kLine, 12);
        text(
            p, QRectF(card.left() + 24, card.top() + 16, 300, 30), QStringLiteral("AI 服务"), 18, kInk, true);
        text(p, QRectF(card.left() + 24, card.top() + 60, 300, 22), QStringLiteral("DeepSeek API Key"), 14,
            kMuted);
        const QRectF key(card.left() + 24, card.top() + 86, card.width() - 48, 42);
        field(p, key, {}, QStringLiteral("sk-8f2c……d41e"));
        // Two buttons share the card's 440 px: (440 - 60) / 2 = 190 each, with 24 px at both sides
        // and 12 px between them.
        const QRectF test(card.left() + 24, card.top() + 150, (card.width() - 60) / 2, 42);
        const QRectF save(test.right() + 12, test.top(), test.width(), 42);
        button(p, test, QStringLiteral("测试"), false);
        button(p, save, QStringLiteral("保存"));
        const QRectF ok(card.left() + 24, card.top() + 216, card.width() - 48, 40);
        box(p, ok, QColor(0xE7, 0xF6, 0xEC), QColor(Qt::transparent));
        text(p, ok.adjusted(14, 0, 0, 0), QStringLiteral("✓ 连接正常"), 15, QColor(0x16, 0x80, 0x3C), true);
        // The two rings read from top to bottom: fill in the key, then save.
        mark(p, key);
        mark(p, save);
    };
    // Step four: top up.
    d[4] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("充值"));
        const QRectF balance(content.left(), content.top(), content.width(), 110);
        box(p, balance, kPaper, kLine, 10);
        // Label and amount use the same left inset of 18 px and split the 110 px panel by their
        // top and bottom insets.
        text(p, balance.adjusted(18, 12, 0, -60), QStringLiteral("账户余额"), 14, kMuted);
        text(p, balance.adjusted(18, 40, 0, -20), QStringLiteral("¥ 0.00"), 26, kInk, true);
        const QRectF top(balance.right() - 110, balance.top() + 36, 92, 40);
        button(p, top, QStringLiteral("充值"));
        mark(p, top);
        // The menu row is ringed too, since it is the way to this page; index 2 is the third item
        // of the menu in console().
        mark(p, menuRow(content, 2));
    };
    d[5] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("充值"));
        text(p, QRectF(content.left(), content.top(), content.width(), 30), QStringLiteral("选择金额"), 18,
            kInk, true);
        const QStringList amounts { QStringLiteral("¥ 10"), QStringLiteral("¥ 50"), QStringLiteral("¥ 100") };
        // Two gaps of 12 px come off before the division: (336 - 24) / 3 = 104 px for an amount
        // box.
        const qreal w = (content.width() - 24) / 3;
        for (int i = 0; i < 3; ++i) {
            const QRectF r(content.left() + i * (w + 12), content.top() + 44, w, 56);
            box(p, r, kPaper, kLine, 10);
            text(p, r, amounts[i], 17, kInk, true, Qt::AlignCenter);
        }
        const QRectF custom(content.left(), content.top() + 116, content.width(), 56);
        // Drawn in the selected colours and ringed, so it stands apart from the fixed amounts
        // above.
        box(p, custom, kBlueSoft, kBlue, 10);
        text(p, custom, QStringLiteral("自定义充值"), 17, kBlue, true, Qt::AlignCenter);
        mark(p, custom);
    };
    d[6] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("充值"));
        text(p, QRectF(content.left(), content.top(), content.width(), 24), QStringLiteral("充值金额"), 14,
            kMuted);
        field(p, QRectF(content.left(), content.top() + 28, content.width(), 44), {}, QStringLiteral("10"));
        text(p, QRectF(content.left(), content.top() + 88, content.width(), 24), QStringLiteral("支付方式"),
            14, kMuted);
        for (int i = 0; i < 2; ++i) {
            // Both halves are 336 / 2 - 6 = 162 px wide; the second begins at 174, which leaves 12
            // px between them.
            const QRectF r(content.left() + i * (content.width() / 2 + 6), content.top() + 116,
                content.width() / 2 - 6, 44);
            // The first way to pay is drawn as selected and the other one as plain.
            box(p, r, i == 0 ? kBlueSoft : kPaper, i == 0 ? kBlue : kLine, 8);
            text(p, r, i == 0 ? QStringLiteral("扫码支付") : QStringLiteral("其他方式"), 15,
                i == 0 ? kBlue : kInk, false, Qt::AlignCenter);
        }
        const QRectF pay(content.left(), content.top() + 188, content.width(), 46);
        button(p, pay, QStringLiteral("确认支付 ¥ 10.00"));
        mark(p, pay);
    };
    return d;
}

} // namespace

// ---- the COS setup tutorial: assets/tutorial_cos/imageN.png ------------------------------

// A numbered badge beside a marked control, for "按顺序点击".
void badge(QPainter& p, QPointF at, int n)
{
    // The circle has a radius of 11, and the number is centred in the 22 px square around it.
    // Callers draw the badge after the ring so that it lies on top.
    p.setPen(Qt::NoPen);
    p.setBrush(kMark);
    p.drawEllipse(at, 11, 11);
    text(p, QRectF(at.x() - 11, at.y() - 11, 22, 22), QString::number(n), 13, kPaper, true, Qt::AlignCenter);
}

// A block standing for a secret on a screenshot: always masked.
void masked(QPainter& p, QRectF r, QColor fill = kInk)
{
    // Takes no text, just a rectangle and a colour, so no key or name can get into the picture
    // through it.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 4, 4);
}

// The cloud vendor's site: a dark top bar with the search box and the account corner; returns
// the page below it.
QRectF cloudSite(QPainter& p, const QString& address, const QString& searched = {})
{
    const QRectF page = browser(p, address);
    // The bar takes the top 40 px of the page. searchBox(), avatar() and some drawings find their
    // way back into it with negative offsets from the returned page.
    const QRectF bar(page.left(), page.top(), page.width(), 40);
    p.fillRect(bar, QColor(0x1E, 0x22, 0x2A));
    text(p, QRectF(bar.left() + 14, bar.top(), 90, 40), QStringLiteral("云控制台"), 14, kPaper, true);
    const QRectF search(bar.left() + 120, bar.top() + 8, 200, 24);
    box(p, search, QColor(0x33, 0x39, 0x44), QColor(Qt::transparent), 12);
    // A search word shows in white as if typed; without one the grey prompt is drawn.
    text(p, search.adjusted(10, 0, -6, 0), searched.isEmpty() ? QStringLiteral("搜索产品、文档") : searched,
        12, searched.isEmpty() ? QColor(0x9A, 0xA3, 0xAF) : kPaper);
    text(p, QRectF(bar.right() - 150, bar.top(), 60, 40), QStringLiteral("费用"), 13, kPaper);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4B, 0x55, 0x63));
    p.drawEllipse(QPointF(bar.right() - 30, bar.center().y()), 12, 12);
    // The rest of the page, 526 by 282 px from (17, 101).
    return QRectF(page.left(), bar.bottom(), page.width(), page.bottom() - bar.bottom());
}

QRectF searchBox(QRectF page)
{
    // Expects the rectangle returned by cloudSite() and goes back up into the bar: 120 px from the
    // left and 32 above the page is where the search box was drawn.
    return QRectF(page.left() + 120, page.top() - 32, 200, 24);
}

QRectF avatar(QRectF page)
{
    // Takes the page from cloudSite() as well. The account circle has its centre 30 px from the
    // right and a radius of 12, so its square starts 42 px from the right.
    return QRectF(page.right() - 42, page.top() - 36, 24, 24);
}

// The object storage console: a menu on the left; returns the content area.
QRectF cosConsole(QPainter& p, int chosen)
{
    const QRectF page = cloudSite(p, QStringLiteral("https://console.云/cos"));
    // Here the menu is 140 px wide and its rows are 38 px apart, unlike the 150 and 40 in
    // console(), so the two row helpers cannot be exchanged.
    const QRectF menu(page.left(), page.top(), 140, page.height());
    p.fillRect(menu.adjusted(0, 0, 0, -1), QColor(0xF8, 0xFA, 0xFC));
    const QStringList items { QStringLiteral("概览"), QStringLiteral("存储桶列表"),
        QStringLiteral("数据工作台"), QStringLiteral("监控报表") };
    for (int i = 0; i < items.size(); ++i) {
        const QRectF row(menu.left() + 8, menu.top() + 14 + i * 38, 124, 30);
        // The row is chosen by its index, not by its text as in console(); 1 is the bucket list.
        if (i == chosen)
            box(p, row, kBlueSoft, QColor(Qt::transparent), 6);
        text(p, row.adjusted(12, 0, 0, 0), items[i], 14, i == chosen ? kBlue : kInk);
    }
    // The content area is 350 by 254 px from (175, 115).
    return QRectF(menu.right() + 18, page.top() + 14, page.right() - menu.right() - 36, page.height() - 28);
}

QRectF cosMenuRow(int index)
{
    // Repeats the numbers of cosConsole(): 61 for the page, 40 for the dark bar and 14 of padding.
    // Row 1 is therefore at y = 153. Both have to change together.
    return QRectF(17 + 8, 61 + 40 + 14 + index * 38, 124, 30);
}

// A square of modules standing for a QR code.
void qrCode(QPainter& p, QRectF r)
{
    box(p, r, kPaper, kLine, 6);
    // Nine modules to a side after a margin of 8 px all round; a code 140 px wide gives modules of
    // about 13.8 px.
    const qreal cell = (r.width() - 16) / 9;
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // A fixed formula picks the dark modules, so each run draws the same picture, and the pattern
    // encodes nothing. The second condition adds a checkerboard in the four 3 by 3 corners. The
    // module (0, 0) is dark, while (1, 0) is not: 7 % 3 is 1 and the sum of its coordinates is
    // odd.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if (((x * 7 + y * 5 + x * y) % 3) == 0
                || ((x < 3 || x > 5) && (y < 3 || y > 5) && (x + y) % 2 == 0))
                p.drawRect(QRectF(r.left() + 8 + x * cell, r.top() + 8 + y * cell, cell, cell));
}

// Lines of grey standing for text that does not matter to the step.
void filler(QPainter& p, QRectF r, int lines)
{
    // The lines are 26 px apart and alternate between 0.9 and 0.7 of the width, like the uneven
    // ends of a paragraph. The height of r is not used: the count decides, so 3 lines take 2 * 26
    // + 14 = 66 px.
    for (int i = 0; i < lines; ++i)
        box(p, QRectF(r.left(), r.top() + i * 26, r.width() * (i % 2 ? 0.7 : 0.9), 14), kDesk,
            QColor(Qt::transparent), 7);
}

// A small labelled field of a form.
void formRow(QPainter& p, QRectF r, const QString& label, const QString& value)
{
    text(p, QRectF(r.left(), r.top(), 90, r.height()), label, 13, kMuted);
    // The field begins 96 px in, after a label of 90 and a gap of 6. Callers that ring just the
    // field repeat this 96. The hint is empty, so a row without a value stays blank.
    field(p, QRectF(r.left() + 96, r.top(), r.width() - 96, r.height()), {}, value);
}

// The app's cloud panel with the fields the step fills; `secrets` picks the keys or the place.
void appFields(QPainter& p, bool secrets)
{
    // Shows the app and not a web page, so it paints its own background.
    p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
    const QRectF card(60, 24, kWidth - 120, kHeight - 48);
    box(p, card, kPaper, kLine, 12);
    text(p, QRectF(card.left() + 24, card.top() + 14, 300, 30), QStringLiteral("COS 配置"), 18, kInk, true);
    const QStringList labels { QStringLiteral("SecretId"), QStringLiteral("SecretKey"),
        QStringLiteral("Bucket"), QStringLiteral("Region") };
    for (int i = 0; i < 4; ++i) {
        const QRectF r(card.left() + 24, card.top() + 58 + i * 52, card.width() - 48, 40);
        // The two halves of the form belong to two steps: rows 0 and 1 for the keys, rows 2 and 3
        // for bucket and region. The other rows are drawn empty.
        const bool filled = secrets ? i < 2 : i >= 2;
        formRow(p, r, labels[i], {});
        if (filled) {
            // Put where the field would have its text, 12 px inside the frame, and 12 px down to
            // centre a 16 px block in a 40 px row.
            const QRectF value(r.left() + 108, r.top() + 12, 180, 16);
            // Blue for the bucket and green for the region match the blocks in picture 36, so the
            // reader can see which value goes where.
            masked(p, value, i == 2 ? QColor(0x25, 0x63, 0xEB) : i == 3 ? QColor(0x16, 0xA3, 0x4A) : kInk);
            mark(p, QRectF(r.left() + 96, r.top(), r.width() - 96, r.height()));
        }
    }
    // Laid out from the lower right corner of the card, with the test button 12 px to its left.
    const QRectF save(card.right() - 24 - 120, card.bottom() - 56, 120, 40);
    button(p, QRectF(save.left() - 132, save.top(), 120, 40), QStringLiteral("测试"), false);
    button(p, save, QStringLiteral("保存"));
    // The form is complete after bucket and region, so saving is pointed out in that picture
    // alone.
    if (!secrets)
        mark(p, save);
}

// A phone with a browser; returns its screen.
QRectF phone(QPainter& p, const QString& address)
{
    p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
    // A dark rounded body with a white screen set into it; the screen is 200 by 340 px.
    const QRectF body(kWidth / 2 - 110, 14, 220, kHeight - 28);
    box(p, body, kInk, QColor(Qt::transparent), 28);
    const QRectF screen = body.adjusted(10, 16, -10, -16);
    box(p, screen, kPaper, QColor(Qt::transparent), 18);
    const QRectF addressBar(screen.left() + 10, screen.top() + 12, screen.width() - 20, 28);
    box(p, addressBar, kDesk, kLine, 14);
    text(p, addressBar.adjusted(10, 0, -6, 0), address, 11, address.isEmpty() ? kMuted : kInk);
    // Starts 8 px below the address bar, so a caller gets back to the 28 px high bar by going up
    // 36.
    return QRectF(
        screen.left(), addressBar.bottom() + 8, screen.width(), screen.bottom() - addressBar.bottom() - 8);
}

// The larger set, numbered 1 to 42 without gaps. Steps that look the same share one named
// function, entered under several numbers.
std::map<int, Drawing> cosDrawings()
{
    std::map<int, Drawing> d;
    // Captured by value in the drawings that use it. They run after this function has returned,
    // when a reference to the local string would no longer be valid.
    const QString site = QStringLiteral("https://cloud.tencent.com");
    // Registration and real-name check.
    d[1] = [site](QPainter& p) {
        const QRectF page = cloudSite(p, site);
        filler(p, page.adjusted(24, 40, -200, 0), 6);
        // Lies over the dark bar, on the place where cloudSite() wrote its cost entry, so it has
        // to be drawn after it.
        const QRectF login(page.right() - 150, page.top() - 34, 54, 28);
        button(p, login, QStringLiteral("登录"));
        mark(p, login);
    };
    d[2] = [](QPainter& p) {
        const QRectF page = browser(p, QStringLiteral("https://cloud.tencent.com/login"));
        const QRectF card(page.center().x() - 150, page.top() + 16, 300, 280);
        box(p, card, kPaper, kLine, 12);
        text(p, QRectF(card.left(), card.top() + 10, card.width(), 30), QStringLiteral("微信 / QQ 扫码登录"),
            16, kInk, true, Qt::AlignCenter);
        // 70 px to each side of the card's centre line, to centre the 140 px code.
        const QRectF code(card.center().x() - 70, card.top() + 56, 140, 140);
        qrCode(p, code);
        text(p, QRectF(card.left(), card.bottom() - 60, card.width(), 24), QStringLiteral("打开微信扫一扫"),
            13, kMuted, false, Qt::AlignCenter);
        mark(p, code);
    };
    d[3] = [](QPainter& p) {
        const QRectF page = browser(p, QStringLiteral("https://cloud.tencent.com/register"));
        // The extra height of 220 gives a body of 152 px, enough for the 44 px choice at the top
        // and the buttons at the bottom.
        const QRectF body = dialog(p, page, QStringLiteral("选择账号类型"), 220);
        const QRectF personal(body.left(), body.top(), body.width(), 44);
        box(p, personal, kBlueSoft, kBlue);
        text(p, personal.adjusted(14, 0, 0, 0), QStringLiteral("个人用户"), 15, kBlue, true);
        const QRectF next(body.right() - 110, body.bottom() - 40, 110, 40);
        button(p, next, QStringLiteral("下一步"));
        mark(p, personal);
        // With two rings in one picture the badges give the order of the clicks: first the account
        // type, then the button.
        badge(p, personal.topLeft() + QPointF(-4, -4), 1);
        mark(p, next);
        badge(p, next.topLeft() + QPointF(-4, -4), 2);
    };
    d[4] = [](QPainter& p) {
        const QRectF page = browser(p, QStringLiteral("https://cloud.tencent.com/register"));
        const QRectF card(page.center().x() - 150, page.top() + 30, 300, 250);
        box(p, card, kPaper, kLine, 12);
        field(p, QRectF(card.left() + 24, card.top() + 30, 252, 40), QStringLiteral("手机号"));
        field(p, QRectF(card.left() + 24, card.top() + 82, 150, 40), QStringLiteral("验证码"));
        button(p, QRectF(card.left() + 184, card.top() + 82, 92, 40), QStringLiteral("获取"), false);
        const QRectF go(card.left() + 24, card.top() + 160, 252, 44);
        button(p, go, QStringLiteral("手机号登录"));
        mark(p, go);
    };
    d[5] = [site](QPainter& p) {
        const QRectF page = cloudSite(p, site);
        // Here the dimmed area is the page below the dark bar, so the bar itself stays bright.
        const QRectF body = dialog(p, page, QStringLiteral("完善账号信息"));
        filler(p, QRectF(body.left(), body.top(), body.width(), 60), 2);
        const QRectF skip(body.left(), body.bottom() - 40, 110, 40);
        // Ringed although it is the outlined button: the form can be passed over at this step.
        button(p, skip, QStringLiteral("跳过"), false);
        button(p, QRectF(body.right() - 110, body.bottom() - 40, 110, 40), QStringLiteral("提交"));
        mark(p, skip);
    };
    d[6] = [](QPainter& p) {
        // This picture has no ring, as it shows the page the reader arrives at and asks for no
        // click.
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"));
        text(p, QRectF(page.left() + 24, page.top() + 16, 400, 30), QStringLiteral("欢迎使用云控制台"), 18,
            kInk, true);
        // Tiles of 156 px set 170 px apart leave gaps of 14, and the third ends at 520, inside the
        // 526 px page.
        for (int i = 0; i < 3; ++i)
            box(p, QRectF(page.left() + 24 + i * 170, page.top() + 64, 156, 110), kDesk,
                QColor(Qt::transparent));
        filler(p, QRectF(page.left() + 24, page.top() + 196, page.width() - 48, 80), 3);
    };
    d[7] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"));
        filler(p, page.adjusted(24, 20, -24, 0), 8);
        mark(p, avatar(page));
    };
    d[8] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"));
        // The lines end 220 px before the right side, which leaves room for the open account menu.
        filler(p, page.adjusted(24, 20, -220, 0), 8);
        const QRectF menu(page.right() - 190, page.top() + 4, 176, 150);
        box(p, menu, kPaper, kLine, 8);
        const QStringList items { QStringLiteral("账号信息"), QStringLiteral("个人信息"),
            QStringLiteral("访问管理"), QStringLiteral("退出") };
        for (int i = 0; i < items.size(); ++i)
            text(p, QRectF(menu.left() + 14, menu.top() + 8 + i * 34, 150, 30), items[i], 14,
                i == 1 ? kBlue : kInk);
        // Covers the second menu row: the texts begin 8 px down and are 34 apart, so row 1 is at
        // 42.
        const QRectF info(menu.left() + 6, menu.top() + 42, menu.width() - 12, 30);
        mark(p, info);
        // The count begins here and goes on through pictures 9, 10 and 11 with badges 2, 3 and 4,
        // so inserting a step among them means renumbering.
        badge(p, info.topLeft() + QPointF(-6, 0), 1);
    };
    d[9] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer"));
        text(p, QRectF(page.left() + 24, page.top() + 16, 200, 28), QStringLiteral("账号信息"), 17, kInk,
            true);
        formRow(p, QRectF(page.left() + 24, page.top() + 60, 320, 36), QStringLiteral("认证状态"),
            QStringLiteral("未认证"));
        // Level with the status row and of the same height; the row ends at 344 px from the left,
        // 16 before the button.
        const QRectF go(page.left() + 360, page.top() + 60, 90, 36);
        button(p, go, QStringLiteral("去认证"));
        mark(p, go);
        badge(p, go.topLeft() + QPointF(-4, -4), 2);
    };
    d[10] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer/auth"));
        const QRectF personal(page.left() + 40, page.top() + 40, 200, 150);
        box(p, personal, kBlueSoft, kBlue, 10);
        text(p, personal.adjusted(16, 16, -16, -90), QStringLiteral("个人认证"), 17, kBlue, true);
        const QRectF company(personal.right() + 24, personal.top(), 200, 150);
        box(p, company, kPaper, kLine, 10);
        text(p, company.adjusted(16, 16, -16, -90), QStringLiteral("企业认证"), 17, kInk, true);
        // Only the personal card is ringed, with the third badge of the series; the company card
        // is there for comparison.
        mark(p, personal);
        badge(p, personal.topLeft() + QPointF(-4, -4), 3);
    };
    d[11] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer/auth"));
        text(p, QRectF(page.left() + 24, page.top() + 16, 300, 28), QStringLiteral("选择认证方式"), 17, kInk,
            true);
        for (int i = 0; i < 2; ++i) {
            const QRectF option(page.left() + 24, page.top() + 60 + i * 64, 360, 52);
            // The first option is drawn as already selected, which is why the ring goes to the
            // next button and not to the option.
            box(p, option, i == 0 ? kBlueSoft : kPaper, i == 0 ? kBlue : kLine, 8);
            text(p, option.adjusted(16, 0, 0, 0),
                i == 0 ? QStringLiteral("微信扫码认证") : QStringLiteral("其他方式"), 15,
                i == 0 ? kBlue : kInk);
        }
        const QRectF next(page.left() + 24, page.top() + 200, 120, 40);
        button(p, next, QStringLiteral("下一步"));
        mark(p, next);
        badge(p, next.topLeft() + QPointF(-4, -4), 4);
    };
    d[12] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer/auth"));
        // Name and ID number are left blank, so the picture shows no personal data, not even made
        // up.
        formRow(p, QRectF(page.left() + 24, page.top() + 24, 380, 36), QStringLiteral("真实姓名"), {});
        formRow(p, QRectF(page.left() + 24, page.top() + 72, 380, 36), QStringLiteral("身份证号"), {});
        const QRectF extra(page.left() + 24, page.top() + 120, 380, 36);
        formRow(p, extra, QStringLiteral("行业"), QStringLiteral("其他"));
        // A dashed outline without a pointer is weaker than the ring of mark(), which is kept for
        // the submit button. The brush is cleared so that the row stays visible.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kMark, 2, Qt::DashLine));
        p.drawRoundedRect(extra.adjusted(-4, -4, 4, 4), 8, 8);
        const QRectF submit(page.left() + 120, page.top() + 190, 120, 40);
        button(p, submit, QStringLiteral("提交"));
        mark(p, submit);
    };
    d[13] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer/auth"));
        const QRectF face(page.left() + 40, page.top() + 30, 200, 220);
        box(p, face, kBlueSoft, kBlue, 10);
        text(p, QRectF(face.left(), face.top() + 10, face.width(), 28), QStringLiteral("人脸识别"), 16, kBlue,
            true, Qt::AlignCenter);
        // 60 px to either side of the middle centres the 120 px code in the 200 px panel.
        qrCode(p, QRectF(face.center().x() - 60, face.top() + 50, 120, 120));
        const QRectF pay(face.right() + 24, face.top(), 200, 220);
        box(p, pay, kPaper, kLine, 10);
        text(p, QRectF(pay.left(), pay.top() + 10, pay.width(), 28), QStringLiteral("微信扫码"), 16, kInk,
            true, Qt::AlignCenter);
        // The second way gets grey lines in place of a code, so the eye goes to the first panel.
        filler(p, QRectF(pay.left() + 20, pay.top() + 60, pay.width() - 40, 80), 3);
        mark(p, face);
    };
    d[14] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/developer"));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x16, 0xA3, 0x4A));
        p.drawEllipse(QPointF(page.center().x(), page.top() + 90), 36, 36);
        // Round caps and joins suit the thick stroke of the tick, whose ends and corner would look
        // cut off otherwise.
        p.setPen(QPen(kPaper, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Three points around the centre of the green disc: 16 left of it, then 4 left and 12
        // down, then 18 right and 12 up.
        p.drawPolyline(QPolygonF({ QPointF(page.center().x() - 16, page.top() + 90),
            QPointF(page.center().x() - 4, page.top() + 102),
            QPointF(page.center().x() + 18, page.top() + 78) }));
        text(p, QRectF(page.left(), page.top() + 140, page.width(), 30), QStringLiteral("实名认证已完成"), 18,
            kInk, true, Qt::AlignCenter);
    };
    // The object storage and a bucket.
    const auto searching = [](QPainter& p) {
        const QRectF page
            = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"), QStringLiteral("对象存储"));
        filler(p, page.adjusted(24, 20, -24, 0), 8);
        // Rings the search box inside the bar, whose position searchBox() works out from the page
        // below.
        mark(p, searchBox(page));
    };
    const auto results = [](QPainter& p) {
        const QRectF page
            = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"), QStringLiteral("对象存储"));
        // Starts at the left edge of the search box, 120 px in, and just under the bar, like a
        // list that has dropped down from it.
        const QRectF list(page.left() + 120, page.top() + 2, 260, 120);
        box(p, list, kPaper, kLine, 8);
        const QRectF first(list.left() + 6, list.top() + 8, list.width() - 12, 30);
        box(p, first, kBlueSoft, QColor(Qt::transparent), 6);
        text(p, first.adjusted(10, 0, 0, 0), QStringLiteral("对象存储 COS"), 14, kBlue, true);
        filler(p, QRectF(list.left() + 16, list.top() + 54, list.width() - 32, 60), 2);
        mark(p, first);
    };
    // The map stores a copy of the function, so the same drawing can be entered again under 33 and
    // 34 for the later part of the tutorial.
    d[15] = searching;
    d[16] = results;
    d[17] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cos"));
        // A height of 250 leaves 182 px of body: 120 for the code, then 22 free and the button row
        // of 40.
        const QRectF body = dialog(p, page, QStringLiteral("请完成实名认证"), 250);
        const QRectF code(body.center().x() - 60, body.top(), 120, 120);
        qrCode(p, code);
        const QRectF refresh(body.center().x() - 50, body.bottom() - 40, 100, 36);
        button(p, refresh, QStringLiteral("刷新"), false);
        mark(p, refresh);
    };
    d[18] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://cloud.tencent.com/product/cos"));
        text(p, QRectF(page.left() + 24, page.top() + 24, 400, 34), QStringLiteral("对象存储"), 22, kInk,
            true);
        filler(p, QRectF(page.left() + 24, page.top() + 70, 300, 60), 2);
        const QRectF use(page.left() + 24, page.top() + 140, 120, 40);
        button(p, use, QStringLiteral("立即使用"));
        mark(p, use);
        badge(p, use.topLeft() + QPointF(-4, -4), 1);
        // The gap to the first button is 16 px. With both rings reaching 6 px out, 4 px remain
        // between them.
        const QRectF free(page.left() + 160, page.top() + 140, 140, 40);
        button(p, free, QStringLiteral("免费试用"), false);
        mark(p, free);
        badge(p, free.topLeft() + QPointF(-4, -4), 2);
    };
    d[19] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cos"));
        const QRectF body = dialog(p, page, QStringLiteral("新用户福利"), 200);
        text(p, QRectF(body.left(), body.top(), body.width(), 30),
            QStringLiteral("免费领取 50GB 标准存储（6 个月）"), 14, kInk);
        const QRectF go(body.right() - 120, body.bottom() - 40, 120, 40);
        button(p, go, QStringLiteral("进入控制台"));
        mark(p, go);
    };
    d[20] = [](QPainter& p) {
        cosConsole(p, 0);
        // The page under the dark bar, written out because cosConsole() returns just the content
        // beside the menu, while the dialog should dim the menu too. It is the same rectangle that
        // cloudSite() returns.
        const QRectF page(17, 101, kWidth - 34, kHeight - 118);
        const QRectF body = dialog(p, page, QStringLiteral("新手教程"), 180);
        filler(p, QRectF(body.left(), body.top(), body.width(), 50), 2);
        const QRectF skip(body.left(), body.bottom() - 40, 110, 40);
        button(p, skip, QStringLiteral("跳过教程"), false);
        mark(p, skip);
    };
    d[21] = [](QPainter& p) {
        cosConsole(p, 0);
        const QRectF page(17, 101, kWidth - 34, kHeight - 118);
        const QRectF body = dialog(p, page, QStringLiteral("活动公告"), 170);
        filler(p, QRectF(body.left(), body.top(), body.width(), 60), 3);
        // Worked out from the body back to the title row: the 24 px square ends at the dialog's
        // right edge and begins 6 px below its top.
        const QRectF close(body.right() - 4, body.top() - 46, 24, 24);
        p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap));
        // The two diagonals of the close cross, drawn 6 px inside the square.
        p.drawLine(close.topLeft() + QPointF(6, 6), close.bottomRight() - QPointF(6, 6));
        p.drawLine(close.topRight() + QPointF(-6, 6), close.bottomLeft() + QPointF(6, -6));
        mark(p, close);
    };
    d[22] = [](QPainter& p) {
        const QRectF content = cosConsole(p, 1);
        text(p, QRectF(content.left(), content.top(), 200, 28), QStringLiteral("存储桶列表"), 17, kInk, true);
        const QRectF create(content.left(), content.top() + 40, 120, 36);
        button(p, create, QStringLiteral("创建存储桶"));
        box(p, QRectF(content.left(), content.top() + 92, content.width(), 120), kDesk,
            QColor(Qt::transparent));
        // Uses the same rectangle as the grey box before it, so the note for the empty list sits
        // in its centre.
        text(p, QRectF(content.left(), content.top() + 92, content.width(), 120), QStringLiteral("暂无数据"),
            14, kMuted, false, Qt::AlignCenter);
        mark(p, create);
    };
    d[23] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cos/bucket"));
        text(p, QRectF(page.left() + 24, page.top() + 10, 200, 28), QStringLiteral("创建存储桶"), 17, kInk,
            true);
        const QStringList labels { QStringLiteral("所属地域"), QStringLiteral("名称"),
            QStringLiteral("访问权限") };
        // Matches labels by index, so the two lists must keep the same order and length.
        const QStringList values { QStringLiteral("广州（ap-guangzhou）"), QStringLiteral("morrowick"),
            QStringLiteral("私有读写") };
        for (int i = 0; i < 3; ++i) {
            const QRectF r(page.left() + 24, page.top() + 50 + i * 52, 420, 38);
            formRow(p, r, labels[i], values[i]);
            // Rings the field without its label. The rows are 52 px apart and 38 high, so the
            // rings, 6 px larger on each side, stay 2 px apart.
            mark(p, QRectF(r.left() + 96, r.top(), r.width() - 96, r.height()));
        }
        text(p, QRectF(page.left() + 120, page.top() + 210, 380, 24),
            QStringLiteral("私有读写：只有你自己的密钥能读写"), 12, kMuted);
    };
    d[24] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cos/bucket"));
        filler(p, QRectF(page.left() + 24, page.top() + 20, page.width() - 48, 150), 6);
        // Placed from the lower right corner of the page; the back button is 132 px further left,
        // which leaves a gap of 12.
        const QRectF create(page.right() - 150, page.bottom() - 56, 120, 40);
        button(p, QRectF(create.left() - 132, create.top(), 120, 40), QStringLiteral("上一步"), false);
        button(p, create, QStringLiteral("创建"));
        mark(p, create);
    };
    d[25] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cos/bucket"));
        const QRectF body = dialog(p, page, QStringLiteral("确认创建"));
        filler(p, QRectF(body.left(), body.top(), body.width(), 50), 2);
        const QRectF ok(body.right() - 110, body.bottom() - 40, 110, 40);
        button(p, QRectF(ok.left() - 122, ok.top(), 110, 40), QStringLiteral("取消"), false);
        button(p, ok, QStringLiteral("确认"));
        mark(p, ok);
    };
    // The key pair.
    const auto risk = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cam/capi"));
        // Slightly higher than the usual dialog, to fit the warning line and two grey lines above
        // the button.
        const QRectF body = dialog(p, page, QStringLiteral("风险提示"), 210);
        text(p, QRectF(body.left(), body.top(), body.width(), 24),
            QStringLiteral("API 密钥是账号的重要凭证，请妥善保管"), 13, QColor(0xB2, 0x6A, 0x00));
        filler(p, QRectF(body.left(), body.top() + 34, body.width(), 50), 2);
        const QRectF go(body.right() - 160, body.bottom() - 40, 160, 40);
        button(p, go, QStringLiteral("确认风险，继续访问"));
        mark(p, go);
    };
    // The same warning appears before creating the key and again afterwards, so 26 and 28 share
    // this function.
    d[26] = risk;
    d[27] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cam/capi"));
        text(p, QRectF(page.left() + 24, page.top() + 12, 300, 28), QStringLiteral("API 密钥管理"), 17, kInk,
            true);
        const QRectF create(page.left() + 24, page.top() + 52, 110, 36);
        button(p, create, QStringLiteral("新建密钥"));
        // An empty grey block for the list of keys, which has no entry at this point.
        box(p, QRectF(page.left() + 24, page.top() + 104, page.width() - 48, 110), kDesk,
            QColor(Qt::transparent));
        mark(p, create);
    };
    d[28] = risk;
    const auto keys = [](QPainter& p, bool download) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cam/capi"));
        const QRectF body = dialog(p, page, QStringLiteral("新建密钥"), 240);
        // One pass for the id and one for the key: a label, a solid block where the value would
        // be, a ring and the badge i + 1.
        for (int i = 0; i < 2; ++i) {
            const QRectF r(body.left(), body.top() + i * 52, body.width(), 38);
            text(p, QRectF(r.left(), r.top(), 80, r.height()),
                i == 0 ? QStringLiteral("SecretId") : QStringLiteral("SecretKey"), 13, kMuted);
            const QRectF secret(r.left() + 84, r.top() + 10, 190, 18);
            masked(p, secret);
            mark(p, secret);
            badge(p, secret.topLeft() + QPointF(-6, -4), i + 1);
        }
        // The download is a third step after the two values and appears in just one of the two
        // pictures.
        if (download) {
            const QRectF save(body.left(), body.bottom() - 40, 140, 40);
            button(p, save, QStringLiteral("下载 CSV 文件"), false);
            mark(p, save);
            badge(p, save.topLeft() + QPointF(-4, -4), 3);
        }
    };
    // The lambda is copied into the entry because the local variable is gone by the time main()
    // draws.
    d[29] = [keys](QPainter& p) { keys(p, true); };
    d[30] = [keys](QPainter& p) { keys(p, false); };
    d[31] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com/cam/capi"));
        text(p, QRectF(page.left() + 24, page.top() + 12, 300, 28), QStringLiteral("API 密钥管理"), 17, kInk,
            true);
        const QRectF row(page.left() + 24, page.top() + 56, page.width() - 48, 48);
        box(p, row, kPaper, kLine, 8);
        // 16 px down in a row of 48 centres the 16 px block. The ring below uses the same
        // rectangle, so both have to move together.
        masked(p, QRectF(row.left() + 14, row.top() + 16, 180, 16));
        text(p, QRectF(row.left() + 210, row.top(), 120, row.height()), QStringLiteral("已启用"), 13,
            QColor(0x16, 0xA3, 0x4A));
        mark(p, QRectF(row.left() + 14, row.top() + 16, 180, 16));
    };
    d[32] = [](QPainter& p) { appFields(p, true); };
    // Bucket name and region.
    d[33] = searching;
    d[34] = results;
    d[35] = [](QPainter& p) {
        const QRectF content = cosConsole(p, 1);
        filler(p, QRectF(content.left(), content.top() + 10, content.width(), 100), 4);
        // The row that cosConsole() highlights for index 1, ringed by means of the helper that
        // repeats its geometry.
        mark(p, cosMenuRow(1));
    };
    d[36] = [](QPainter& p) {
        const QRectF content = cosConsole(p, 1);
        text(p, QRectF(content.left(), content.top(), 200, 28), QStringLiteral("存储桶列表"), 17, kInk, true);
        text(
            p, QRectF(content.left(), content.top() + 40, 160, 24), QStringLiteral("存储桶名称"), 13, kMuted);
        text(p, QRectF(content.left() + 200, content.top() + 40, 120, 24), QStringLiteral("所属地域"), 13,
            kMuted);
        // The two columns begin 200 px apart, under their headings. Blue for the name and green
        // for the region return in appFields().
        const QRectF name(content.left(), content.top() + 72, 170, 18);
        const QRectF region(content.left() + 200, content.top() + 72, 110, 18);
        masked(p, name, QColor(0x25, 0x63, 0xEB));
        masked(p, region, QColor(0x16, 0xA3, 0x4A));
        mark(p, name);
        mark(p, region);
    };
    d[37] = [](QPainter& p) { appFields(p, false); };
    // Appendix: topping up, and the phone.
    d[38] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"));
        filler(p, page.adjusted(24, 20, -24, 0), 8);
        // Set by hand around the cost entry that cloudSite() writes into the bar, and so tied to
        // its offset of 150 px from the right.
        mark(p, QRectF(page.right() - 156, page.top() - 34, 44, 28));
    };
    d[39] = [](QPainter& p) {
        const QRectF page = cloudSite(p, QStringLiteral("https://console.cloud.tencent.com"));
        filler(p, page.adjusted(24, 20, -220, 0), 8);
        const QRectF menu(page.right() - 200, page.top() + 4, 150, 120);
        box(p, menu, kPaper, kLine, 8);
        text(p, QRectF(menu.left() + 14, menu.top() + 10, 120, 24), QStringLiteral("余额 ¥0.00"), 13, kMuted);
        // Inside the small menu that opens below the cost entry, under the line with the balance.
        const QRectF top(menu.left() + 14, menu.top() + 48, 90, 34);
        button(p, top, QStringLiteral("充值"));
        mark(p, top);
    };
    d[40] = [](QPainter& p) {
        const QRectF screen = phone(p, QStringLiteral("cloud.tencent.com/register"));
        // The address bar itself: phone() returns the area 8 px below a bar 28 px high, so it
        // begins 36 px further up.
        mark(p, QRectF(screen.left() + 10, screen.top() - 36, screen.width() - 20, 28));
        filler(p, QRectF(screen.left() + 14, screen.top() + 20, screen.width() - 28, 120), 5);
    };
    d[41] = [](QPainter& p) {
        const QRectF screen = phone(p, QStringLiteral("cloud.tencent.com"));
        filler(p, QRectF(screen.left() + 14, screen.top() + 20, screen.width() - 28, 120), 5);
        // The browser's menu button, kept 12 px from the right and the bottom of the screen.
        const QRectF more(screen.right() - 40, screen.bottom() - 40, 28, 28);
        box(p, more, kDesk, kLine, 14);
        text(p, more, QStringLiteral("…"), 16, kInk, true, Qt::AlignCenter);
        mark(p, more);
    };
    d[42] = [](QPainter& p) {
        const QRectF screen = phone(p, QStringLiteral("cloud.tencent.com"));
        // Opens upwards from the bottom of the screen, over the corner where picture 41 has the
        // menu button.
        const QRectF menu(screen.left() + 8, screen.bottom() - 150, screen.width() - 16, 140);
        box(p, menu, kPaper, kLine, 10);
        const QRectF desktop(menu.left() + 10, menu.top() + 12, menu.width() - 20, 34);
        box(p, desktop, kBlueSoft, QColor(Qt::transparent), 8);
        text(p, desktop.adjusted(10, 0, 0, 0), QStringLiteral("电脑版网站"), 13, kBlue, true);
        filler(p, QRectF(menu.left() + 14, menu.top() + 62, menu.width() - 28, 60), 2);
        mark(p, desktop);
    };
    return d;
}

int main(int argc, char** argv)
{
    // Needed before text is drawn, as Qt's fonts depend on it. It also removes Qt's own options
    // from argc and argv, so the arguments are read after it.
    QGuiApplication app(argc, argv);
    // "--cos <folder>" draws the COS setup tutorial's pictures instead.
    const bool cos = argc > 1 && QByteArray(argv[1]) == "--cos";
    // With "--cos" the folder moves one place further along the command line.
    const int folderArg = cos ? 2 : 1;
    // Without a folder the pictures go to the current directory. The folder has to exist already,
    // because it is not created here.
    const QDir out(argc > folderArg ? QString::fromLocal8Bit(argv[folderArg]) : QStringLiteral("."));
    for (const auto& [number, draw] : cos ? cosDrawings() : drawings()) {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before painting starts.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        draw(painter);
        // Painting is closed before the image is read for saving.
        painter.end();
        // The two sets are named differently: number 7 becomes image7.png in one and
        // tutorial_07.png, padded to two digits, in the other.
        const QString name = cos ? QStringLiteral("image%1.png").arg(number)
                                 : QStringLiteral("tutorial_%1.png").arg(number, 2, 10, QLatin1Char('0'));
        // Saved without an alpha channel, as the drawings cover the whole canvas. The first file
        // that cannot be written ends the run with exit code 1, and the pictures before it stay on
        // disk.
        if (!image.convertToFormat(QImage::Format_RGB32).save(out.filePath(name)))
            return 1;
    }
    return 0;
}
