/*
 * Assembles the two prompts by joining fixed text with the caller's strings, which go in
 * unchanged. Plain joining has no placeholders, so a "%1" inside a chat log stays as it is, where
 * QString::arg could take it for one.
 */
#include "import/analysis_prompts.h"

// The prompts are kept verbatim: their wording, spacing and line breaks are what the model sees.

QString analysisPrompt(const QString& sample)
{
    // Converted from UTF-8 once, at the first call. The raw literal keeps quotes and backslashes
    // as written, so the JSON sample needs no escapes.
    static const QString head
        = QString::fromUtf8(R"PROMPT(你是一个"聊天记录格式分析器"。下面是一份聊天记录开头片段（约前5轮问答）。

最重要的任务：找出【区分每一段对话的"角色标注信号"】。
聊天记录里通常有固定的标注把"用户说的话"和"AI/助手说的话"分开，例如：
  【我】[...]   /   【AI】[...]
  User:  /  Assistant:
  我：  /  助手：
这些标注就是"分段信号"——每出现一次就代表新的一段对话开始。请原样、逐字地把它们找出来。

返回一个 JSON 对象（只输出 JSON，不要解释文字、不要代码块围栏）：
{
  "userMarkers": ["用户侧的角色标注信号，原样", ...],
  "assistantMarkers": ["AI侧的角色标注信号，原样", ...],
  "timePattern": "时间戳的正则，或空字符串",
  "note": "一句话说明：每段以什么开头、时间戳在哪、正文从哪开始"
}

填写规则（务必逐字照抄原文）：
- 从片段里每条消息的最开头找标注。若看到「【我】[2026-11-19 19:44]」，
  用户标注就是 "【我】"（含书名括号，不含时间）；「【AI】[...]」则 AI 标注是 "【AI】"。
- 标注必须包含它自带的括号/方括号/冒号，如 "【我】"、"我:"、"我："、"User:"。
- 不要把时间戳写进标注，也不要把正文写进标注。
- 若某段的标注看不清或两段标注相同，宁可少填，并在 note 里说明"角色不确定"。
- timePattern：只写能匹配到时间戳那一段的正则；没有时间就给 ""。
- 只输出上述 JSON，字段名和类型不能变。

聊天记录片段：
---
)PROMPT");
    // Starts with a line break, so the closing dashes get a line of their own even when the sample
    // does not end in one.
    static const QString tail = QString::fromUtf8(R"PROMPT(
---
)PROMPT");
    return head + sample + tail;
}

QString anchoredAnalysisPrompt(
    const QString& aiHead, const QString& aiBodyStart, const QString& userHead, const QString& userBodyStart)
{
    static const QString p0 = QString::fromUtf8(
        R"PROMPT(你是一个"聊天记录格式分析器"。用户已经亲手框选了两段话，并给出了每段话【前面紧邻的标记串】。
你的任务：从这两个标记串里，逐字提取出【角色标记】和【时间格式】。不要猜、不要脑补整篇格式。

【第 1 段：AI/助手说的话】
- 标记串（正文前面紧邻的内容，正文本身已被框走）：「)PROMPT");
    static const QString p1 = QString::fromUtf8(R"PROMPT(」
- 正文开头（供参考）：「)PROMPT");
    static const QString p2 = QString::fromUtf8(R"PROMPT(」

【第 2 段：人（用户）说的话】
- 标记串：「)PROMPT");
    static const QString p3 = QString::fromUtf8(R"PROMPT(」
- 正文开头（供参考）：「)PROMPT");
    static const QString p4 = QString::fromUtf8(R"PROMPT(」

返回一个 JSON 对象（只输出 JSON，不要解释文字、不要代码块围栏）：
{
  "userMarkers": ["人侧的角色标记原文", ...],
  "assistantMarkers": ["AI侧的角色标记原文", ...],
  "timePattern": "时间戳的正则，或空字符串",
  "note": "一句话说明每段以什么开头、时间戳在哪"
}

填写规则（务必严格）：
- 角色标记 = 标记串里【代表"谁在说话"】的那几个字，必须逐字照抄原文，含它自带的括号/冒号。
  例：标记串「【AI】[2026-11-19 19:44]」→ AI 标记是 "【AI】"；
      标记串「我: 」→ 人标记是 "我:"；标记串「User 2024/1/1」→ 人是 "User"。
- 绝对不要把时间戳写进角色标记，也不要把正文写进去。
- 时间戳若紧跟在标记后面，用正则描述它的样子（如 "\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}\]"）；
  没有时间戳就给空字符串 ""。
- 若某个标记串里找不到明确的角色词，宁可把该数组留空 []，并在 note 里说明"该侧标记不明确"。
- 只输出上述 JSON，字段名和类型不能变。
)PROMPT");
    // Each fixed part ends in an opening 「 and the next begins with the closing 」, so a head of
    // 【AI】 reads 「【AI】」. The AI's strings come before the user's; swapped arguments would still
    // compile.
    return p0 + aiHead + p1 + aiBodyStart + p2 + userHead + p3 + userBodyStart + p4;
}
