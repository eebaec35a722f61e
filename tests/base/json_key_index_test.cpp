#include "base/json_key_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every comparison of a key with a looked-up one goes through this.
size_t keyComparisons = 0;

std::string_view countedKeyAt(const void* entries, std::size_t position)
{
    ++keyComparisons;
    return static_cast<const std::vector<std::string>*>(entries)->at(position);
}

} // namespace

// The work of finding a key does not grow with the object: a table of 130,000 keys, built as a
// reader builds it, finds each of them and misses others with about one key comparison each.
// A scan, as the order-keeping object did before, compares half the keys per lookup on average.
TEST(JsonKeyIndex, FindsEachKeyWithAboutOneComparison)
{
    constexpr size_t kKeys = 130'000;
    std::vector<std::string> keys;
    JsonKeyIndex index;
    keyComparisons = 0;
    for (size_t i = 0; i < kKeys; ++i) {
        keys.push_back("k" + std::to_string(i));
        const std::string& key = keys.back();
        if (!index.active()) {
            index.rebuild(&keys, keys.size(), &countedKeyAt);
            continue;
        }
        // As when text is read: a lookup that misses, then the new key goes in.
        ASSERT_EQ(index.find(key, JsonKeyIndex::hash(key), &keys, &countedKeyAt), JsonKeyIndex::npos);
        index.add(i, JsonKeyIndex::hash(key));
    }
    // Rebuilding reads each of the first few keys once.
    EXPECT_LE(keyComparisons, JsonKeyIndex::kScanLimit + 1 + kKeys / 100);

    keyComparisons = 0;
    for (size_t i = 0; i < kKeys; ++i) {
        ASSERT_EQ(index.find(keys[i], JsonKeyIndex::hash(keys[i]), &keys, &countedKeyAt), i);
        const std::string absent = "x" + std::to_string(i);
        ASSERT_EQ(index.find(absent, JsonKeyIndex::hash(absent), &keys, &countedKeyAt), JsonKeyIndex::npos);
    }
    EXPECT_LE(keyComparisons, kKeys + kKeys / 100);
}

// Small objects carry no table; once past the limit they do, and rebuilding after a removal
// takes the remaining entries as they now stand.
TEST(JsonKeyIndex, OnlyObjectsPastTheScanLimitCarryATable)
{
    std::vector<std::string> keys;
    JsonKeyIndex index;
    for (size_t i = 0; i < JsonKeyIndex::kScanLimit; ++i)
        keys.push_back("k" + std::to_string(i));
    index.rebuild(&keys, keys.size(), &countedKeyAt);
    EXPECT_FALSE(index.active());
    keys.push_back("last");
    index.rebuild(&keys, keys.size(), &countedKeyAt);
    ASSERT_TRUE(index.active());
    EXPECT_EQ(index.find("last", JsonKeyIndex::hash("last"), &keys, &countedKeyAt), keys.size() - 1);
    keys.erase(keys.begin());
    index.rebuild(&keys, keys.size(), &countedKeyAt);
    EXPECT_FALSE(index.active());
    index.clear();
    EXPECT_FALSE(index.active());
}
