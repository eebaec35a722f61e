#pragma once
// Small and stable on purpose: every source of the library loads it, and a large precompiled
// header costs more to load than the small files gain from it. Heavy headers (JSON, QCoro,
// widgets) are included by the files that use them. Nothing may rely on this file: every
// source includes what it uses.
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
