#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Where each key of a large JSON object stands among its entries, so that finding a key costs a
// hash and a comparison or two whatever the object's size; without it, reading an object of N
// keys cost N²/2 comparisons (a megabyte of short keys took over a minute). The entries stay in
// their own vector, in insertion order; the table holds only their positions.
//
// Objects of up to kScanLimit keys carry no table: a scan of a few keys is as quick as a hash.
// Keys are hashed with the process's random seed, so nobody can choose keys that pile up in one
// place of the table. A table that cannot be allocated is dropped and lookups scan again: slower,
// never wrong.
class JsonKeyIndex {
public:
    static constexpr std::size_t kScanLimit = 8;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The key at `position` of the entries that `entries` points to.
    using KeyAt = std::string_view (*)(const void* entries, std::size_t position);

    static std::uint32_t hash(std::string_view key) noexcept;

    // Whether the table covers every entry; when not, callers scan.
    bool active() const noexcept { return !slots_.empty(); }
    // The position of `key`, whose hash is `keyHash`, or npos. Only while active.
    std::size_t find(
        std::string_view key, std::uint32_t keyHash, const void* entries, KeyAt keyAt) const noexcept;
    // The entry at `position` (the last one) holds a key not held before, whose hash is `keyHash`.
    void add(std::size_t position, std::uint32_t keyHash) noexcept;
    // Indexes the `count` entries afresh, or drops the table when they are few enough to scan.
    void rebuild(const void* entries, std::size_t count, KeyAt keyAt) noexcept;
    void clear() noexcept;

private:
    struct Slot {
        std::uint32_t hash = 0;
        // The entry's position plus one; 0 marks an empty slot.
        std::uint32_t place = 0;
    };

    // Puts `slot` into the first free place of its probe sequence; the table has room.
    void place(const Slot& slot) noexcept;
    bool grow(std::size_t count) noexcept;

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};
