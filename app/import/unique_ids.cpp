/*
 * Keeps ids unique within one object by remembering each id it returns, numbered ones included,
 * and skipping those.
 */
#include "import/unique_ids.h"

QString UniqueIds::take(const QString& id)
{
    const qsizetype before = taken_.size();
    taken_.insert(id);
    if (taken_.size() != before)
        return id;
    int& n = next_[id];
    QString numbered;
    do {
        numbered = id + QLatin1Char('#') + QString::number(++n);
    } while (taken_.contains(numbered));
    taken_.insert(numbered);
    return numbered;
}
