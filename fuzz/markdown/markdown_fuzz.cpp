// Lays out any text as a model's answer: blocks, inline marks, citation chips, tables, code and
// formulas, at a bubble's width and at a very narrow one, then paints it. Model output is
// outside input; whatever it holds, the view must lay it out and paint it.
#include "text/markdown/markdown_document.h"
#include "text/markdown/markdown_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    MarkdownDocument document(content, MarkdownStyle::body());
    (void)document.layout(420);
    (void)document.visibleText();
    (void)document.citationAt(QPointF(20, 20));
    for (const MarkdownDocument::BlockInfo& block : document.blockInfo()) {
        (void)block;
    }
    (void)document.idealWidth(900);
    (void)document.heightForWidth(24);
    const int scrollable = document.scrollableAt(QPointF(10, 10));
    if (scrollable >= 0)
        (void)document.scrollBy(scrollable, 40);
    if (document.codeBlockCount() > 0) {
        document.setSelection(0, 0, 1 << 20);
        (void)document.selectedText();
        (void)document.codeText(0);
    }
    static QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    document.paint(&painter, QPointF(0, 0), QRectF(0, 0, 240, 160));
    return 0;
}
