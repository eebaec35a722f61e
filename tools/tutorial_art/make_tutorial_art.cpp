// Draws the thirteen step illustrations of the API tutorial page into
// app/assets/tutorial/tutorial_NN.png. They are our own simple wireframes of each step (a
// browser window, the control to use ringed and pointed at), not pictures of any real site.
//
//   g++ -std=c++20 -fPIC tools/tutorial_art/make_tutorial_art.cpp -o /tmp/make_tutorial_art \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_tutorial_art app/assets/tutorial
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 400;
const QColor kInk(0x1F, 0x29, 0x37);
const QColor kMuted(0x6B, 0x72, 0x80);
const QColor kLine(0xD8, 0xDE, 0xE6);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kDesk(0xF3, 0xF5, 0xF8);
const QColor kBlue(0x25, 0x63, 0xEB);
const QColor kBlueSoft(0xE3, 0xEC, 0xFD);
const QColor kMark(0xF5, 0x9E, 0x0B);

QFont font(int px, bool bold = false)
{
    QFont f;
    f.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans") });
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

void text(QPainter& p, QRectF r, const QString& s, int px, QColor c = kInk, bool bold = false,
    int align = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(font(px, bold));
    p.setPen(c);
    p.drawText(r, align, s);
}

void box(QPainter& p, QRectF r, QColor fill, QColor border = kLine, qreal radius = 8)
{
    p.setPen(border.alpha() ? QPen(border, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void field(QPainter& p, QRectF r, const QString& hint, const QString& value = {})
{
    box(p, r, kPaper);
    text(p, r.adjusted(12, 0, -12, 0), value.isEmpty() ? hint : value, 15, value.isEmpty() ? kMuted : kInk);
}

void button(QPainter& p, QRectF r, const QString& label, bool filled = true)
{
    box(p, r, filled ? kBlue : kPaper, filled ? QColor(Qt::transparent) : kBlue);
    text(p, r, label, 15, filled ? kPaper : kBlue, true, Qt::AlignCenter);
}

// The control to use: an amber ring around it and a pointer at its lower right.
void mark(QPainter& p, QRectF r)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kMark, 3));
    p.drawRoundedRect(r.adjusted(-6, -6, 6, 6), 12, 12);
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
    p.setPen(QPen(kPaper, 2));
    p.setBrush(kInk);
    p.drawPath(arrow);
}

// A browser window with the address line; returns the page area.
QRectF browser(QPainter& p, const QString& address)
{
    p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
    const QRectF frame(16, 16, kWidth - 32, kHeight - 32);
    box(p, frame, kPaper, kLine, 12);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xCB, 0xD2, 0xDC));
        p.drawEllipse(QPointF(36 + i * 16, 38), 5, 5);
    }
    box(p, QRectF(96, 27, kWidth - 140, 22), kDesk, QColor(Qt::transparent), 11);
    text(p, QRectF(108, 27, kWidth - 160, 22), address, 12, kMuted);
    p.setPen(QPen(kLine, 1.5));
    p.drawLine(QPointF(17, 60), QPointF(kWidth - 17, 60));
    return QRectF(17, 61, kWidth - 34, kHeight - 78);
}

// The platform's console: a menu on the left; returns the content area.
QRectF console(QPainter& p, const QString& chosen)
{
    const QRectF page = browser(p, QStringLiteral("https://开放平台/控制台"));
    const QRectF menu(page.left(), page.top(), 150, page.height());
    p.fillRect(menu.adjusted(0, 0, 0, -1), QColor(0xF8, 0xFA, 0xFC));
    text(p, QRectF(menu.left() + 18, menu.top() + 12, 120, 28), QStringLiteral("开放平台"), 16, kInk, true);
    const QStringList items { QStringLiteral("用量信息"), QStringLiteral("API keys"), QStringLiteral("充值"),
        QStringLiteral("账单"), QStringLiteral("个人信息") };
    for (int i = 0; i < items.size(); ++i) {
        const QRectF row(menu.left() + 10, menu.top() + 52 + i * 40, 130, 32);
        if (items[i] == chosen)
            box(p, row, kBlueSoft, QColor(Qt::transparent), 6);
        text(p, row.adjusted(12, 0, 0, 0), items[i], 15, items[i] == chosen ? kBlue : kInk);
    }
    return QRectF(menu.right() + 20, page.top() + 16, page.right() - menu.right() - 40, page.height() - 32);
}

QRectF menuRow(QRectF, int index)
{
    return QRectF(17 + 10, 61 + 52 + index * 40, 130, 32);
}

// A dialog over a dimmed page; returns its body.
QRectF dialog(QPainter& p, QRectF under, const QString& title, qreal height = 190)
{
    p.fillRect(under, QColor(0, 0, 0, 60));
    const QRectF d(under.center().x() - 170, under.center().y() - height / 2, 340, height);
    box(p, d, kPaper, kLine, 12);
    text(p, QRectF(d.left() + 20, d.top() + 14, d.width() - 40, 28), title, 17, kInk, true);
    return d.adjusted(20, 52, -20, -16);
}

using Drawing = std::function<void(QPainter&)>;

std::map<int, Drawing> drawings()
{
    std::map<int, Drawing> d;
    // Step one: sign up, skip the guide, verify.
    d[2] = [](QPainter& p) {
        const QRectF page = browser(p, QStringLiteral("https://开放平台/sign_in"));
        const QRectF card(page.center().x() - 150, page.top() + 24, 300, 270);
        box(p, card, kPaper, kLine, 12);
        text(p, QRectF(card.left(), card.top() + 16, card.width(), 30), QStringLiteral("注册 / 登录"), 20,
            kInk, true, Qt::AlignCenter);
        field(p, QRectF(card.left() + 24, card.top() + 64, 252, 40), QStringLiteral("手机号或邮箱"));
        field(p, QRectF(card.left() + 24, card.top() + 116, 150, 40), QStringLiteral("验证码"));
        button(p, QRectF(card.left() + 184, card.top() + 116, 92, 40), QStringLiteral("获取"), false);
        const QRectF go(card.left() + 24, card.top() + 184, 252, 44);
        button(p, go, QStringLiteral("注册并登录"));
        mark(p, go);
    };
    d[7] = [](QPainter& p) {
        const QRectF content = console(p, QString());
        const QRectF body = dialog(p, QRectF(17, 61, kWidth - 34, kHeight - 78), QStringLiteral("新手引导"));
        text(p, QRectF(body.left(), body.top(), body.width(), 40), QStringLiteral("绑定邮箱、完善资料……"), 15,
            kMuted);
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
        text(p, banner.adjusted(16, 0, -120, 0), QStringLiteral("尚未实名认证"), 16, QColor(0x8A, 0x5A, 0x00),
            true);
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
        const QRectF personal(content.left(), content.top() + 48, content.width() / 2 - 8, 150);
        const QRectF company(personal.right() + 16, personal.top(), personal.width(), 150);
        box(p, personal, kBlueSoft, kBlue, 10);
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
        for (int i = 0; i < 4; ++i)
            box(p, QRectF(content.left(), content.top() + i * 60, content.width(), 46), kDesk,
                QColor(Qt::transparent));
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
        console(p, QStringLiteral("API keys"));
        const QRectF body
            = dialog(p, QRectF(17, 61, kWidth - 34, kHeight - 78), QStringLiteral("创建 API key"));
        text(p, QRectF(body.left(), body.top() - 6, body.width(), 22), QStringLiteral("名称"), 14, kMuted);
        field(p, QRectF(body.left(), body.top() + 20, body.width(), 40), {}, QStringLiteral("Morrowick"));
        const QRectF create(body.right() - 110, body.bottom() - 40, 110, 40);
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
        field(p, QRectF(body.left(), body.top() + 22, body.width() - 100, 40), {},
            QStringLiteral("sk-8f2c……d41e"));
        const QRectF copy(body.right() - 88, body.top() + 22, 88, 40);
        button(p, copy, QStringLiteral("复制"));
        mark(p, copy);
    };
    // Step three: into the app's settings.
    d[14] = [](QPainter& p) {
        p.fillRect(QRect(0, 0, kWidth, kHeight), kDesk);
        const QRectF window(16, 16, kWidth - 32, kHeight - 32);
        box(p, window, kPaper, kLine, 12);
        const QRectF rail(window.left(), window.top(), 64, window.height());
        p.fillRect(rail.adjusted(1, 1, 0, -1), QColor(0xF8, 0xFA, 0xFC));
        for (int i = 0; i < 3; ++i)
            box(p, QRectF(rail.left() + 14, rail.top() + 20 + i * 52, 36, 36), kDesk, QColor(Qt::transparent),
                10);
        const QRectF gear(rail.left() + 14, rail.bottom() - 56, 36, 36);
        box(p, gear, kBlueSoft, QColor(Qt::transparent), 10);
        p.setPen(QPen(kBlue, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(gear.center(), 8, 8);
        p.drawEllipse(gear.center(), 3, 3);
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
        const QRectF test(card.left() + 24, card.top() + 150, (card.width() - 60) / 2, 42);
        const QRectF save(test.right() + 12, test.top(), test.width(), 42);
        button(p, test, QStringLiteral("测试"), false);
        button(p, save, QStringLiteral("保存"));
        const QRectF ok(card.left() + 24, card.top() + 216, card.width() - 48, 40);
        box(p, ok, QColor(0xE7, 0xF6, 0xEC), QColor(Qt::transparent));
        text(p, ok.adjusted(14, 0, 0, 0), QStringLiteral("✓ 连接正常"), 15, QColor(0x16, 0x80, 0x3C), true);
        mark(p, key);
        mark(p, save);
    };
    // Step four: top up.
    d[4] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("充值"));
        const QRectF balance(content.left(), content.top(), content.width(), 110);
        box(p, balance, kPaper, kLine, 10);
        text(p, balance.adjusted(18, 12, 0, -60), QStringLiteral("账户余额"), 14, kMuted);
        text(p, balance.adjusted(18, 40, 0, -20), QStringLiteral("¥ 0.00"), 26, kInk, true);
        const QRectF top(balance.right() - 110, balance.top() + 36, 92, 40);
        button(p, top, QStringLiteral("充值"));
        mark(p, top);
        mark(p, menuRow(content, 2));
    };
    d[5] = [](QPainter& p) {
        const QRectF content = console(p, QStringLiteral("充值"));
        text(p, QRectF(content.left(), content.top(), content.width(), 30), QStringLiteral("选择金额"), 18,
            kInk, true);
        const QStringList amounts { QStringLiteral("¥ 10"), QStringLiteral("¥ 50"), QStringLiteral("¥ 100") };
        const qreal w = (content.width() - 24) / 3;
        for (int i = 0; i < 3; ++i) {
            const QRectF r(content.left() + i * (w + 12), content.top() + 44, w, 56);
            box(p, r, kPaper, kLine, 10);
            text(p, r, amounts[i], 17, kInk, true, Qt::AlignCenter);
        }
        const QRectF custom(content.left(), content.top() + 116, content.width(), 56);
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
            const QRectF r(content.left() + i * (content.width() / 2 + 6), content.top() + 116,
                content.width() / 2 - 6, 44);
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

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    for (const auto& [number, draw] : drawings()) {
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        draw(painter);
        painter.end();
        const QString name = QStringLiteral("tutorial_%1.png").arg(number, 2, 10, QLatin1Char('0'));
        if (!image.convertToFormat(QImage::Format_RGB32).save(out.filePath(name)))
            return 1;
    }
    return 0;
}
