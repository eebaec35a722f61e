/*
 * Converts a citation to and from its JSON object, using the same keys both ways.
 */
#include "ai/ai_citation.h"

#include "ai/ai_json_reading.h"

Json AiCitation::toJson() const
{
    Json json = Json::object();
    json["title"] = title;
    json["url"] = url;
    if (snippet)
        json["snippet"] = *snippet;
    // The test is on presence, not value: an offset of 0 is written, and so is an empty snippet
    // above.
    if (startIndex)
        json["start_index"] = *startIndex;
    if (endIndex)
        json["end_index"] = *endIndex;
    return json;
}

AiCitation AiCitation::fromJson(const Json& json)
{
    AiCitation citation;
    // A missing title or url becomes an empty string, whereas the three optional members stay
    // unset, so toJson() leaves their keys out again.
    citation.title = aijson::stringOrNull(aijson::member(json, "title"), "title").value_or(QString());
    citation.url = aijson::stringOrNull(aijson::member(json, "url"), "url").value_or(QString());
    citation.snippet = aijson::stringOrNull(aijson::member(json, "snippet"), "snippet");
    citation.startIndex = aijson::integerOrNull(aijson::member(json, "start_index"), "start_index");
    citation.endIndex = aijson::integerOrNull(aijson::member(json, "end_index"), "end_index");
    return citation;
}
