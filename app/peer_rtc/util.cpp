/*
 * Draws short random tokens from Qt's shared global generator, through one function-local static
 * object that C++ constructs once even if threads race to first use.
 */
#include "peer_rtc/util.h"

#include <QRandomGenerator>

namespace peer_rtc {

Util& Util::instance()
{
    static Util util;
    return util;
}

QString Util::randomToken() const
{
    static const QString alphabet
        = QStringLiteral("AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890");
    QString token;
    token.reserve(5);
    for (int i = 0; i < 5; ++i)
        token += alphabet.at(int(QRandomGenerator::global()->bounded(quint32(alphabet.size()))));
    return token.toLower();
}

} // namespace peer_rtc
