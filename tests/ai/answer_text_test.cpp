/*
 * Checks that stripping a stored answer removes its reasoning blocks and its citation block, then
 * trims what is left.
 */
#include "ai/answer_text.h"

#include "ai/citation_codec.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

TEST(AnswerText, StripsReasoningAndCitations)
{
    AiCitation citation;
    citation.title = QStringLiteral("来源");
    citation.url = QStringLiteral("https://a.example/");
    const QString stored = QStringLiteral("<thinking>\n先想一想\n</thinking>\n\n  最终答案  ");
    struct Case {
        QString content;
        QString answer;
    };
    // A reasoning block ends at the first closing tag, so the nested case leaves "c</thinking>"
    // behind. An opening tag that is never closed is ordinary text and stays.
    const Case cases[] = {
        { CitationCodec::encode(stored, { citation }), QStringLiteral("最终答案") },
        { QStringLiteral("<thinking>一</thinking>甲<thinking>二</thinking>乙"), QStringLiteral("甲乙") },
        { QStringLiteral("<thinking>a<thinking>b</thinking>c</thinking>"), QStringLiteral("c</thinking>") },
        { QStringLiteral("答案<thinking>没有结束"), QStringLiteral("答案<thinking>没有结束") },
        { QStringLiteral("  只有答案\n"), QStringLiteral("只有答案") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripThinkingAndCitations(c.content), c.answer);
}

} // namespace
