/*
 * Rebuilds one message at a time from numbered fragments. add validates a frame, then either
 * starts over at index 0 or demands the direct successor of the last piece. Refusals go through
 * reset, so no half-built message outlives one.
 */
#include "peer_rtc/fragment_joiner.h"

namespace peer_rtc {

namespace {

std::optional<qint64> integerField(const Json& frame, const char* name)
{
    const auto it = frame.find(name);
    if (it == frame.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

} // namespace

FragmentJoiner::Outcome FragmentJoiner::add(const Json& parsed, qsizetype maxBytes)
{
    if (!parsed.is_object()) {
        reset();
        return {};
    }
    const std::optional<qint64> id = integerField(parsed, "id");
    const std::optional<qint64> index = integerField(parsed, "index");
    const std::optional<qint64> count = integerField(parsed, "count");
    const auto data = parsed.find("data");
    if (!id || !index || !count || *count < 1 || *index < 0 || *index >= *count || data == parsed.end()
        || !data->is_string()) {
        reset();
        return {};
    }
    // Index 0 starts a new message even while another is unfinished; the held pieces are lost.
    // With a count of 1 the same call also completes it.
    if (*index == 0) {
        reset();
        id_ = *id;
        count_ = *count;
    } else if (id_ != *id || *index != next_ || *count != count_) {
        // A piece is missing or out of place: the message cannot be whole.
        reset();
        return {};
    }
    const std::string& text = data->get_ref<const std::string&>();
    // Weighed against the room left, never added to what is held.
    if (qsizetype(text.size()) > maxBytes - joined_.size()) {
        // This also empties id_, so the later pieces of the oversized message fail the check above
        // and bring no second error.
        reset();
        return { .error
            = QStringLiteral("A message longer than %1 bytes arrived and was dropped").arg(maxBytes) };
    }
    joined_.append(text.data(), qsizetype(text.size()));
    next_ = *index + 1;
    if (next_ < count_)
        return {};
    // Copied out before reset clears the buffer.
    Outcome outcome { .message = joined_ };
    reset();
    return outcome;
}

void FragmentJoiner::reset()
{
    id_.reset();
    count_ = 0;
    next_ = 0;
    joined_.clear();
}

} // namespace peer_rtc
