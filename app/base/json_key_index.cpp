/*
 * Keeps an open-addressed table of entry positions, probed linearly. The capacity stays a power of
 * two, so a mask wraps each probe. The add and rebuild methods size the table through grow before
 * they call place, and a failed allocation leaves it empty, which active() reports so that callers
 * scan.
 */
#include "base/json_key_index.h"

#include <QByteArrayView>
#include <QHashFunctions>

#include <limits>
#include <new>

namespace {

// At most half of the slots are taken, so a probe ends after a slot or two on average.
constexpr std::size_t kFirstCapacity = 32;

} // namespace

std::uint32_t JsonKeyIndex::hash(std::string_view key) noexcept
{
    const std::size_t h = qHash(QByteArrayView(key.data(), qsizetype(key.size())), QHashSeed::globalSeed());
    return std::uint32_t(h ^ (h >> 32));
}

std::size_t JsonKeyIndex::find(
    std::string_view key, std::uint32_t keyHash, const void* entries, KeyAt keyAt) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    // Ends only at a match or an empty slot; grow keeps at least half the slots empty, so one is
    // met.
    for (std::size_t i = keyHash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.place == 0)
            return npos;
        // Hashes are compared first, so a key's text is fetched only when all 32 bits agree.
        if (slot.hash == keyHash && keyAt(entries, slot.place - 1) == key)
            return slot.place - 1;
    }
}

void JsonKeyIndex::place(const Slot& slot) noexcept
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].place != 0)
        i = (i + 1) & mask;
    slots_[i] = slot;
}

// Doubles until half the capacity holds count: with 32 slots, 16 keys fit and the 17th gives 64.
bool JsonKeyIndex::grow(std::size_t count) noexcept
{
    std::size_t capacity = slots_.empty() ? kFirstCapacity : slots_.size();
    while (capacity / 2 < count)
        capacity *= 2;
    if (capacity == slots_.size())
        return true;
    try {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        // Positions depend on the mask, so each slot is placed again, from its stored hash.
        for (const Slot& slot : old) {
            if (slot.place != 0)
                place(slot);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Without a table every lookup scans: slower, still right.
        clear();
        return false;
    }
}

void JsonKeyIndex::add(std::size_t position, std::uint32_t keyHash) noexcept
{
    if (!active())
        return;
    // The slot stores position plus one in 32 bits, which must not wrap to 0, the empty mark.
    if (position >= std::numeric_limits<std::uint32_t>::max() || !grow(count_ + 1)) {
        clear();
        return;
    }
    place(Slot { keyHash, std::uint32_t(position + 1) });
    ++count_;
}

void JsonKeyIndex::rebuild(const void* entries, std::size_t count, KeyAt keyAt) noexcept
{
    clear();
    if (count <= kScanLimit || count >= std::numeric_limits<std::uint32_t>::max() || !grow(count))
        return;
    for (std::size_t i = 0; i < count; ++i)
        place(Slot { hash(keyAt(entries, i)), std::uint32_t(i + 1) });
    count_ = count;
}

void JsonKeyIndex::clear() noexcept
{
    std::vector<Slot>().swap(slots_);
    count_ = 0;
}
