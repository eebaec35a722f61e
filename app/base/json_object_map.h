#pragma once

#include "base/json_key_index.h"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The object type of the app's Json: keys in insertion order, as nlohmann's ordered_map keeps
// them, and every lookup through a JsonKeyIndex instead of a scan of all keys, so that reading
// an object of N keys costs N lookups of constant cost rather than N²/2 comparisons. Parsing
// and every later find, insert, erase and operator[] go through the same index.
//
// It behaves as ordered_map did: a key met again keeps its first place (the parser then gives it
// the later value), equality compares entries in order, and iterators are those of a vector.
template <class Key, class T, class IgnoredLess = std::less<Key>,
    class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using allocator_type = Allocator;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    // Keys compare for equality only, with any text type, as ordered_map's did.
    using key_compare = std::equal_to<>;

private:
    // Key types a caller may look up by without building a key_type: those nlohmann offers for
    // an ordered_map, as long as they read as text.
    template <class KeyType>
    static constexpr bool kUsableKey
        = std::conjunction_v<nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>,
            std::is_convertible<const std::remove_cvref_t<KeyType>&, std::string_view>>;

public:
    JsonObjectMap() = default;
    JsonObjectMap(const JsonObjectMap&) = default;
    JsonObjectMap(JsonObjectMap&&) noexcept = default;
    // Through a copy, so that a copy that fails half-way never leaves entries and their index
    // apart.
    JsonObjectMap& operator=(const JsonObjectMap& other)
    {
        if (this != &other) {
            JsonObjectMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    JsonObjectMap& operator=(JsonObjectMap&&) noexcept = default;
    explicit JsonObjectMap(const Allocator& allocator)
        : entries_(allocator)
    {
    }
    template <class It>
    JsonObjectMap(It first, It last, const Allocator& allocator = Allocator())
        : entries_(allocator)
    {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init, const Allocator& allocator = Allocator())
        : entries_(allocator)
    {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    size_type max_size() const noexcept { return entries_.max_size(); }

    void clear() noexcept
    {
        entries_.clear();
        index_.clear();
    }

    std::pair<iterator, bool> emplace(const key_type& key, T&& value)
    {
        return emplaceKey(key, std::move(value));
    }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& value)
    {
        return emplaceKey(std::forward<KeyType>(key), std::move(value));
    }

    std::pair<iterator, bool> insert(value_type&& entry)
    {
        return emplaceKey(entry.first, std::move(entry.second));
    }
    std::pair<iterator, bool> insert(const value_type& entry)
    {
        const size_type found = positionOf(entry.first);
        if (found < size())
            return { begin() + difference_type(found), false };
        return emplaceKey(entry.first, T(entry.second));
    }
    template <class InputIt,
        std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<InputIt>::iterator_category,
                             std::input_iterator_tag>,
            int> = 0>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            insert(value_type(*first));
    }

    T& operator[](const key_type& key) { return emplaceKey(key, T {}).first->second; }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0> T& operator[](KeyType&& key)
    {
        return emplaceKey(std::forward<KeyType>(key), T {}).first->second;
    }
    const T& operator[](const key_type& key) const { return at(key); }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0>
    const T& operator[](KeyType&& key) const
    {
        return at(std::forward<KeyType>(key));
    }

    T& at(const key_type& key) { return entryAt(key).second; }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0> T& at(KeyType&& key)
    {
        return entryAt(key).second;
    }
    const T& at(const key_type& key) const { return entryAt(key).second; }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0> const T& at(KeyType&& key) const
    {
        return entryAt(key).second;
    }

    iterator find(const key_type& key) { return begin() + difference_type(positionOf(key)); }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0> iterator find(KeyType&& key)
    {
        return begin() + difference_type(positionOf(key));
    }
    const_iterator find(const key_type& key) const { return begin() + difference_type(positionOf(key)); }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0>
    const_iterator find(KeyType&& key) const
    {
        return begin() + difference_type(positionOf(key));
    }

    size_type count(const key_type& key) const { return positionOf(key) < size() ? 1 : 0; }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0>
    size_type count(KeyType&& key) const
    {
        return positionOf(key) < size() ? 1 : 0;
    }

    size_type erase(const key_type& key) { return eraseKey(key); }
    template <class KeyType, std::enable_if_t<kUsableKey<KeyType>, int> = 0> size_type erase(KeyType&& key)
    {
        return eraseKey(key);
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last)
    {
        if (first == last)
            return first;
        const difference_type removed = std::distance(first, last);
        const difference_type offset = std::distance(entries_.begin(), first);
        // Keys are const and cannot be assigned: each later entry is made again in the place of
        // the one removed before it, as ordered_map does.
        for (auto it = first; std::next(it, removed) != entries_.end(); ++it) {
            it->~value_type();
            new (&*it) value_type { std::move(*std::next(it, removed)) };
        }
        entries_.resize(entries_.size() - size_type(removed));
        index_.rebuild(entries_.data(), entries_.size(), &keyAt);
        return entries_.begin() + offset;
    }

    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b)
    {
        return a.entries_ == b.entries_;
    }
    friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b)
    {
        return a.entries_ <=> b.entries_;
    }

private:
    static std::string_view keyAt(const void* entries, std::size_t position) noexcept
    {
        return static_cast<const value_type*>(entries)[position].first;
    }

    // The position of `key`, or size() when it is not there.
    size_type positionOf(std::string_view key) const noexcept
    {
        if (!index_.active()) {
            for (size_type i = 0; i < entries_.size(); ++i) {
                if (std::string_view(entries_[i].first) == key)
                    return i;
            }
            return entries_.size();
        }
        const std::size_t found = index_.find(key, JsonKeyIndex::hash(key), entries_.data(), &keyAt);
        return found == JsonKeyIndex::npos ? entries_.size() : found;
    }

    const value_type& entryAt(std::string_view key) const
    {
        const size_type position = positionOf(key);
        if (position == entries_.size())
            throw std::out_of_range("key not found");
        return entries_[position];
    }
    value_type& entryAt(std::string_view key)
    {
        return const_cast<value_type&>(std::as_const(*this).entryAt(key));
    }

    // Appends `key` with `value` unless the key is there already; either way the entry of the
    // key comes back, and whether it is new.
    template <class KeyType> std::pair<iterator, bool> emplaceKey(KeyType&& key, T&& value)
    {
        const std::string_view text(key);
        std::uint32_t keyHash = 0;
        if (index_.active()) {
            keyHash = JsonKeyIndex::hash(text);
            const std::size_t found = index_.find(text, keyHash, entries_.data(), &keyAt);
            if (found != JsonKeyIndex::npos)
                return { begin() + difference_type(found), false };
        } else {
            const size_type found = positionOf(text);
            if (found < entries_.size())
                return { begin() + difference_type(found), false };
        }
        makeRoom();
        entries_.emplace_back(std::forward<KeyType>(key), std::move(value));
        if (index_.active())
            index_.add(entries_.size() - 1, keyHash);
        else if (entries_.size() > JsonKeyIndex::kScanLimit)
            index_.rebuild(entries_.data(), entries_.size(), &keyAt);
        return { std::prev(entries_.end()), true };
    }

    // Grows the entries before they are full. A vector would copy every value when it grows, since
    // an entry's const key makes its move a copy that may throw; here each key is copied and each
    // value moved, so a wide object of large values is not copied again and again as it is read.
    void makeRoom()
    {
        if (entries_.size() < entries_.capacity())
            return;
        Container grown(entries_.get_allocator());
        grown.reserve(entries_.empty() ? 1 : entries_.size() * 2);
        try {
            for (value_type& entry : entries_)
                grown.emplace_back(entry.first, std::move(entry.second));
        } catch (...) {
            // A key that could not be copied: the values go back where they were.
            for (size_type i = 0; i < grown.size(); ++i)
                entries_[i].second = std::move(grown[i].second);
            throw;
        }
        entries_.swap(grown);
    }

    size_type eraseKey(std::string_view key)
    {
        const size_type position = positionOf(key);
        if (position == entries_.size())
            return 0;
        erase(begin() + difference_type(position));
        return 1;
    }

    Container entries_;
    JsonKeyIndex index_;
};
