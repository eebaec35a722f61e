/*
 * Keeps the ticked ids in ticking order and refuses a tick when another ticked candidate already
 * has the same code. Only ids are stored; codeOf() looks the code up among the candidates each
 * time it is needed.
 */
#include "features/chat/ui/create/member_selection.h"

MemberSelection::MemberSelection(QList<MemberCandidate> candidates)
    : candidates_(std::move(candidates))
{
}

QString MemberSelection::codeOf(const QString& id) const
{
    for (const MemberCandidate& c : candidates_)
        if (c.id == id)
            return c.code;
    return {};
}

bool MemberSelection::conflicts(const QString& id) const
{
    const QString code = codeOf(id);
    // Rows without a code never clash, so several of them can be ticked together.
    if (code.isEmpty())
        return false;
    for (const QString& other : selected_)
        if (other != id && codeOf(other) == code)
            return true;
    return false;
}

bool MemberSelection::isEnabled(const QString& id) const
{
    return isSelected(id) || !conflicts(id);
}

void MemberSelection::setSelected(const QString& id, bool selected)
{
    const auto known = std::find_if(
        candidates_.cbegin(), candidates_.cend(), [&id](const MemberCandidate& c) { return c.id == id; });
    if (known == candidates_.cend())
        return;
    if (!selected) {
        selected_.removeAll(id);
        return;
    }
    // Ticking a ticked row again changes nothing, so an id appears once and keeps its place.
    if (isSelected(id))
        return;
    if (!isEnabled(id))
        return;
    if (!known->code.isEmpty()) {
        const QString code = known->code;
        selected_.removeIf([this, &code](const QString& other) { return codeOf(other) == code; });
    }
    selected_.append(id);
}
