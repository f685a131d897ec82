#pragma once
// The keyed tables' index of their entries by key without regard to ASCII
// case. Open addressing keeps each entry's hash beside it in one array, so a
// look-up reads a few neighbouring slots and then only the entry it names;
// the chained buckets of a standard map cost a cache miss for every node of
// the chain, and the tables grow to hundreds of thousands of URLs.
#include <cstddef>
#include <string_view>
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

class FoldedKeyIndex {
 public:
  // The entry whose key equals the text ignoring case, or nullptr.
  TableEntry* Find(std::string_view key) const;
  // Adds the entry unless one with an equal key is there already (the
  // first one stays). The entry's key may later change only in case.
  void Insert(TableEntry* entry);
  // Takes out this very entry; false when it is not in the index.
  bool Erase(const TableEntry* entry);
  // Forgets every entry and gives the memory back.
  void Clear();
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    TableEntry* entry = nullptr;
  };
  std::size_t Home(std::size_t hash) const;
  std::size_t Next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }
  void Grow();

  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::size_t count_ = 0;
  int shift_ = 64;           // 64 less the bits of a slot number
};
