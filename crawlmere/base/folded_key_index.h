#pragma once
// Indexes of objects by a text key without regard to ASCII case: the keyed
// tables' entries by key, and the queued records by the name they were
// queued under. Open addressing keeps each object's hash beside it in one
// array, so a look-up reads a few neighbouring slots and then only the
// object it names; the chained buckets of a standard map cost a node and a
// cache miss for every element, and these grow to hundreds of thousands.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

struct TableEntry;

// Hashes and compares texts without regard to ASCII case, so that a folded
// key can be found with the caller's text as it is.
struct FoldedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
};
struct FoldedTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// KeyOf names an object's key; it must not change while the object is in the
// index, except in case.
template <class T, std::string_view (*KeyOf)(const T*)>
class FoldedIndex {
 public:
  // An object whose key equals the text ignoring case (the first one added
  // when several are), or nullptr.
  T* Find(std::string_view key) const {
    return FindIf(key, [](const T*) { return true; });
  }
  // The first object, in the order Find meets them, whose key equals the
  // text ignoring case and for which keep(object) holds; nullptr when none.
  template <class Keep>
  T* FindIf(std::string_view key, Keep keep) const {
    if (count_ == 0) return nullptr;
    const std::size_t hash = FoldedTextHash{}(key);
    for (std::size_t at = Home(hash);; at = Next(at)) {
      const Slot& slot = slots_[at];
      if (slot.object == nullptr) return nullptr;
      if (slot.hash == hash && FoldedTextEqual{}(KeyOf(slot.object), key) && keep(slot.object)) return slot.object;
    }
  }
  // Adds the object unless one with an equal key is there already (the
  // first one stays); with also_equal it is added in any case.
  void Insert(T* object, bool also_equal = false) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const std::size_t hash = FoldedTextHash{}(KeyOf(object));
    for (std::size_t at = Home(hash);; at = Next(at)) {
      Slot& slot = slots_[at];
      if (slot.object == nullptr) {
        slot = Slot{hash, object};
        ++count_;
        return;
      }
      if (!also_equal && slot.hash == hash && FoldedTextEqual{}(KeyOf(slot.object), KeyOf(object))) return;
    }
  }
  // Takes out this very object; false when it is not in the index.
  bool Erase(const T* object) {
    if (count_ == 0) return false;
    const std::size_t hash = FoldedTextHash{}(KeyOf(object));
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = Home(hash);
    while (slots_[hole].object != object) {
      if (slots_[hole].object == nullptr) return false;
      hole = Next(hole);
    }
    // Later slots of the same run move back into the hole when their home
    // lies at or before it, so that no look-up meets an empty slot too early.
    for (std::size_t at = Next(hole); slots_[at].object != nullptr; at = Next(at)) {
      const std::size_t home = Home(slots_[at].hash);
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        slots_[hole] = slots_[at];
        hole = at;
      }
    }
    slots_[hole] = Slot{};
    --count_;
    return true;
  }
  // Forgets every object and gives the memory back.
  void Clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    shift_ = 64;
  }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    T* object = nullptr;
  };
  std::size_t Home(std::size_t hash) const {
    // The high bits of a Fibonacci product: every bit of the hash counts.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  std::size_t Next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }
  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    shift_ = 64;
    for (std::size_t size = slots_.size(); size > 1; size >>= 1) --shift_;
    for (const Slot& slot : old) {
      if (slot.object == nullptr) continue;
      std::size_t at = Home(slot.hash);
      while (slots_[at].object != nullptr) at = Next(at);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two long, at most three quarters full
  std::size_t count_ = 0;
  int shift_ = 64;           // 64 less the bits of a slot number
};

// The key of a keyed table's entry.
std::string_view TableEntryKey(const TableEntry* entry);
using FoldedKeyIndex = FoldedIndex<TableEntry, &TableEntryKey>;
