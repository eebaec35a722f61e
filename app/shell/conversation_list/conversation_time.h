#pragma once

#include <QDateTime>
#include <QString>

// The short time label of a conversation row, by local calendar date: "09:05" today, "昨天"
// for the day before, else month and day without the year ("3/7").
QString formatConversationTime(const QDateTime& time);
