#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One conversation offered as a group member: its id, its title and its memory code (trimmed
// and upper-cased; empty when memory sync is off or no code is stored).
struct MemberCandidate {
    QString id;
    QString title;
    QString code;

    bool operator==(const MemberCandidate&) const = default;
};

// The ticked candidates of a member dialog, in ticking order, with the rule that one memory
// code is one role: ticking a row with a code first unticks every other row of that code.
class MemberSelection {
public:
    explicit MemberSelection(QList<MemberCandidate> candidates = {});

    const QList<MemberCandidate>& candidates() const { return candidates_; }
    const QStringList& selected() const { return selected_; }
    bool isSelected(const QString& id) const { return selected_.contains(id); }

    // Another ticked candidate has the same non-empty code.
    bool conflicts(const QString& id) const;
    // A conflicting row can only be unticked.
    bool isEnabled(const QString& id) const;
    // Ticks or unticks; ticking a disabled row does nothing. Unknown ids are ignored.
    void setSelected(const QString& id, bool selected);

private:
    QString codeOf(const QString& id) const;

    QList<MemberCandidate> candidates_;
    QStringList selected_;
};
