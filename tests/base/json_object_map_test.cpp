#include "base/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// What an order-keeping object must hold: its entries in insertion order, found by a scan.
using ReferenceObject = std::vector<std::pair<std::string, int>>;

ReferenceObject::iterator referenceFind(ReferenceObject& reference, const std::string& key)
{
    for (auto it = reference.begin(); it != reference.end(); ++it) {
        if (it->first == key)
            return it;
    }
    return reference.end();
}

QByteArray referenceDump(const ReferenceObject& reference)
{
    QByteArray text = "{";
    for (const auto& [key, value] : reference) {
        if (text.size() > 1)
            text += ',';
        text += '"' + QByteArray::fromStdString(key) + "\":" + QByteArray::number(value);
    }
    return text + "}";
}

void expectSame(const Json& object, ReferenceObject& reference, int keySpace)
{
    ASSERT_EQ(jsonDump(object), referenceDump(reference));
    for (int k = 0; k < keySpace; ++k) {
        const std::string key = "key" + std::to_string(k);
        const auto expected = referenceFind(reference, key);
        const auto found = object.find(key);
        if (expected == reference.end()) {
            ASSERT_EQ(found, object.end()) << key;
            ASSERT_FALSE(object.contains(key)) << key;
            ASSERT_THROW((void)object.at(key), Json::out_of_range) << key;
        } else {
            ASSERT_NE(found, object.end()) << key;
            ASSERT_EQ(found.key(), key);
            ASSERT_EQ(found->get<int>(), expected->second) << key;
            ASSERT_EQ(object.count(key), 1u) << key;
            ASSERT_EQ(object.at(key.c_str()).get<int>(), expected->second) << key;
        }
    }
}

} // namespace

// Every way of changing an object, in a long random run that grows objects past the size where
// they start to carry an index and shrinks them back below it, against a plain list of entries:
// after each change the object holds the same entries in the same order and finds each key.
TEST(JsonObjectMap, EveryChangeKeepsOrderAndLookups)
{
    for (const int keySpace : { 6, 40, 300 }) {
        SCOPED_TRACE(keySpace);
        std::mt19937 random(20240501u + unsigned(keySpace));
        Json object = Json::object();
        ReferenceObject reference;
        for (int step = 0; step < 4000; ++step) {
            const std::string key = "key" + std::to_string(random() % unsigned(keySpace));
            const int value = int(random() % 1000);
            switch (random() % 10) {
            case 0:
            case 1:
            case 2: {
                object[key] = value;
                const auto it = referenceFind(reference, key);
                if (it == reference.end())
                    reference.emplace_back(key, value);
                else
                    it->second = value;
                break;
            }
            case 3: {
                const bool added = object.emplace(key, value).second;
                EXPECT_EQ(added, referenceFind(reference, key) == reference.end());
                if (added)
                    reference.emplace_back(key, value);
                break;
            }
            case 4: {
                Json entry = Json::object();
                entry[key] = value;
                object.update(entry);
                const auto it = referenceFind(reference, key);
                if (it == reference.end())
                    reference.emplace_back(key, value);
                else
                    it->second = value;
                break;
            }
            case 5:
            case 6: {
                EXPECT_EQ(object.erase(key), referenceFind(reference, key) == reference.end() ? 0u : 1u);
                if (const auto it = referenceFind(reference, key); it != reference.end())
                    reference.erase(it);
                break;
            }
            case 7:
                if (!reference.empty()) {
                    const size_t at = random() % reference.size();
                    object.erase(std::next(object.begin(), std::ptrdiff_t(at)));
                    reference.erase(reference.begin() + std::ptrdiff_t(at));
                }
                break;
            case 8:
                if (reference.size() > 3 && random() % 4 == 0) {
                    // Erasing a range, and sometimes everything.
                    const size_t from = random() % reference.size();
                    const size_t to = from + random() % (reference.size() - from + 1);
                    object.erase(std::next(object.begin(), std::ptrdiff_t(from)),
                        std::next(object.begin(), std::ptrdiff_t(to)));
                    reference.erase(
                        reference.begin() + std::ptrdiff_t(from), reference.begin() + std::ptrdiff_t(to));
                } else if (random() % 50 == 0) {
                    object.clear();
                    reference.clear();
                }
                break;
            default: {
                // A copy and a move carry the lookups along; the original goes on from the copy.
                Json copy = object;
                object = std::move(copy);
                break;
            }
            }
            // Every change of the small objects is checked; the large one is checked now and then,
            // which still catches an index gone wrong, since nothing ever mends one.
            if (keySpace < 100 || step % 20 == 0)
                ASSERT_NO_FATAL_FAILURE(expectSame(object, reference, keySpace)) << "step " << step;
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(object, reference, keySpace));
    }
}

// Building objects in code keeps the first of repeated keys, as before; reading text keeps the
// later value. Both keep the first place.
TEST(JsonObjectMap, RepeatedKeysInCodeKeepTheFirst)
{
    const Json list { { "b", 1 }, { "a", 2 }, { "b", 3 } };
    EXPECT_EQ(jsonDump(list), QByteArray(R"({"b":1,"a":2})"));
    Json wide = Json::object();
    for (int i = 0; i < 30; ++i)
        wide.emplace("k" + std::to_string(i), i);
    EXPECT_FALSE(wide.emplace("k3", -1).second);
    Json::object_t::value_type entry { "k4", -1 };
    wide.get_ref<Json::object_t&>().insert(entry);
    EXPECT_EQ(wide["k3"].get<int>(), 3);
    EXPECT_EQ(wide["k4"].get<int>(), 4);
    EXPECT_EQ(wide.size(), 30u);
}
