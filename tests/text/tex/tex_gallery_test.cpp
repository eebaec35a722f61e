// A gallery of formulas of the kind answers hold, drawn in a message bubble at 1280 px in both
// palettes, for people to look at beside a reference typesetter. Nothing is compared pixel by
// pixel; the test only checks that the pictures were written.
#include "support/qt_helpers.h"
#include "text/markdown/markdown_style.h"
#include "text/markdown/markdown_view.h"
#include "theme/active_theme.h"
#include "theme/app_palette.h"

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Blank lines separate the paragraphs, $ marks inline formulas and $$ display ones. The raw
// literal keeps TeX's backslashes as they are. The last paragraph holds an unknown command on
// purpose, so that the picture also shows the fallback to source text.
const char* const kGallery
    = R"(行内：方程 $y'' + y'^2 + y = 0$，导数 $f'(x)$ 与 $x_3'^2$，分式 $\frac{a+b}{c}$，根式 $\sqrt{x^2+1}$，求和 $\sum_{i=1}^n i^2$，积分 $\int_0^1 f(x)\,dx$，都放在 14 px 的行里。

$$a^{a^a_a}_{a^a_a} \qquad x_i^2 \qquad e^{-x^2/2} \qquad \frac{\frac{a}{b}}{\frac{c}{d}} \qquad \frac{1}{1+\frac{1}{1+\frac{1}{x}}}$$

$$\sqrt{2} \quad \sqrt[3]{x+1} \quad \sqrt{\frac{a^2+b^2}{c}} \quad \binom{n}{k} = {n \choose k} \quad \genfrac{[}{]}{0pt}{}{n}{k} \quad {a \atop b}$$

$$\sum_{k=1}^{n} k^2 = \frac{n(n+1)(2n+1)}{6} \qquad \int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi} \qquad \lim_{x \to 0} \frac{\sin x}{x} = 1 \qquad \prod_{p} \frac{1}{1-p^{-s}}$$

$$\left( \sum_{i=1}^{n} x_i \right)^2 \le n \sum_{i=1}^{n} x_i^2 \qquad \left\{ x \;\middle|\; x^2 < \frac{1}{2} \right\} \qquad \left\langle \psi \middle| \hat{H} \middle| \psi \right\rangle \qquad \Bigg( \bigg[ \Big\{ \big( x \big) \Big\} \bigg] \Bigg)$$

$$\begin{pmatrix} a_{11} & a_{12} & a_{13} \\ a_{21} & a_{22} & a_{23} \\ a_{31} & a_{32} & a_{33} \end{pmatrix} \quad f(x) = \begin{cases} x^2 & x \ge 0 \\ -x & x < 0 \end{cases} \quad \begin{rcases} a & b \\ c & d \end{rcases} \quad \left(\begin{smallmatrix} 1 & 0 \\ 0 & 1 \end{smallmatrix}\right)$$

$$A \xrightarrow{f} B \xrightarrow[\text{下}]{g \circ h} C \xleftarrow{\ \ } D \qquad \overbrace{a + \cdots + a}^{n \text{ 个}} \qquad \underbrace{1 + 2 + \dots + n}_{\text{求和}} \qquad x \overset{\text{def}}{=} y \stackrel{!}{=} z$$

$$\hat{x}\ \bar{y}\ \vec{v}\ \tilde{a}\ \dot{x}\ \ddot{x}\ \widehat{AB}\ \overline{z+w}\ \underbar{u} \qquad \cancel{x} + \bcancel{y} \qquad {\color{red} x^2} + \textcolor{blue}{y} \qquad a \equiv b \pmod{n} \qquad \mathbb{R}^n\ \mathcal{L}\ \mathfrak{g}\ \boldsymbol{\alpha}$$

$$E = mc^2 \tag{1}$$

$${\small a} \, {\large b} \, {\Large c} \qquad a\kern{1em}b\mkern18mu c\hspace{2pt}d \qquad a_1, \dots, a_n \quad a_1 + \dots + a_n \qquad \text{速度} = \frac{\text{路程}}{\text{时间}}$$

未知命令仍显示源码：$\unknowncmd{x} + 1$，其余文字照常。
)";

// Changes the active palette for the whole process and does not put it back; that is left to the
// caller.
void grabGallery(const AppPalette& palette, const QString& name)
{
    ActiveTheme::setPalette(palette);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette qp = host.palette();
    qp.setColor(QPalette::Window, palette.background);
    host.setPalette(qp);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(120, 24, 120, 24);
    auto* bubble = new QWidget(&host);
    // A child widget paints no background of its own by default, so without this the bubble's
    // surface colour would not show.
    bubble->setAutoFillBackground(true);
    QPalette bp = bubble->palette();
    bp.setColor(QPalette::Window, palette.surface);
    bubble->setPalette(bp);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(16, 12, 16, 12);
    // Created without a parent; adding it to the bubble's layout hands it over, and the host on
    // the stack destroys the whole tree at the end.
    auto* view = new MarkdownView(QString::fromUtf8(kGallery), MarkdownStyle::body(), [](qint64) {});
    inner->addWidget(view);
    layout->addWidget(bubble);
    // Takes up the spare height when the 720 px minimum applies, so the bubble is not stretched.
    layout->addStretch();
    // The host's width less the outer margins (2 * 120) and the bubble's inner ones (2 * 16),
    // which makes 1008. It must follow the margins set above, or the height is computed for the
    // wrong line breaks.
    const int viewWidth = 1280 - 2 * 120 - 32;
    // The additions are the vertical margins: 24 for the bubble's 12 + 12 and 48 for the host's 24
    // + 24.
    host.resize(1280, std::max(720, view->heightForWidth(viewWidth) + 24 + 48));
    host.show();
    // Lets the pending show and layout events run before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image(grabToPng(&host, name));
    EXPECT_FALSE(image.isNull());
    // Holds only if the first picture is taken at a scale of 1.
    EXPECT_EQ(image.width(), 1280);
    // At 150 % as well, where thin rules and joined glyph parts show their seams.
    EXPECT_FALSE(QImage(grabToPngAtScale(&host, name + QStringLiteral("_150"), 1.5)).isNull());
}

TEST(TexGallery, GrabsTheFormulaGalleryInBothPalettes)
{
    grabGallery(AppPalette::light(), QStringLiteral("tex_gallery_light"));
    grabGallery(AppPalette::dark(), QStringLiteral("tex_gallery_dark"));
    // Tests that run later in the same process would otherwise start with the dark palette.
    ActiveTheme::setPalette(AppPalette::light());
}

} // namespace
