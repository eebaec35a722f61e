/*
 * Turns column values and whole rows into JSON and back. In each direction the row function walks
 * the columns and passes every value to its value function, which calls itself for list items and
 * returns to the row function for nested maps. No state is kept between calls. The way back does
 * not restore every type: a 32-bit integer returns as qint64 and a string list as a QVariantList.
 */
#include "data/models/sql_row.h"

#include <QVariantList>

#include <limits>

Json sqlValueToJson(const QVariant& value)
{
    // A typed QVariant without a value still reports its type, so this test comes before the
    // switch; a NULL integer would otherwise become 0.
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return static_cast<std::uint64_t>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Json::binary is needed because a plain byte vector would become an array of numbers.
        return Json::binary(std::vector<std::uint8_t>(bytes.cbegin(), bytes.cend()));
    }
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant& item : value.toList())
            array.push_back(sqlValueToJson(item));
        return array;
    }
    case QMetaType::QVariantMap:
        return sqlRowToJson(value.toMap());
    default:
        // Anything else (dates, custom types) is not a column kind; keep its text so that a
        // reader reports a wrong kind instead of silently seeing null.
        return value.toString();
    }
}

QVariant jsonToSqlValue(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // Parsed JSON holds non-negative integers as unsigned, so a parsed 5 comes through here
        // and leaves as qint64; just values above 9223372036854775807 stay quint64.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue<qint64>(static_cast<qint64>(u));
        return QVariant::fromValue<quint64>(u);
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return value.get<QString>();
    case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& item : value)
            list.push_back(jsonToSqlValue(item));
        return list;
    }
    case Json::value_t::object:
        return jsonToSqlRow(value);
    }
    return {};
}

Json sqlRowToJson(const SqlRow& row)
{
    Json map = Json::object();
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        map[it.key().toStdString()] = sqlValueToJson(it.value());
    return map;
}

SqlRow jsonToSqlRow(const Json& map)
{
    SqlRow row;
    // A non-object gives an empty row, which the caller cannot tell from an empty object.
    if (!map.is_object())
        return row;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        row.insert(QString::fromStdString(it.key()), jsonToSqlValue(it.value()));
    return row;
}
