/*
 * Interns names into one process-wide hash table whose entries and strings are never freed, so a
 * QvSymbol is just a pointer to its entry and compares by address. Name strings are packed into
 * 40000-byte chunks. Both the symbol table and QvDictionary widen to 2n+1 chains once they average
 * more than four entries a chain. QvPointerList grows by doubling from 4, and an owning
 * QvDictionary deletes its QvPointerList values on replace and clear.
 */
#include "vrml1/qvbase.h"

#include <cstring>
#include <vector>

// For example "ab" hashes to 0x61 ^ (0x62 << 5) = 0xC21; the empty string hashes to 0.
std::uint32_t symbolHash(const char* s) {
  std::uint32_t hash = 0;
  int shift = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    hash ^= static_cast<std::uint32_t>(*p) << shift;
    shift += 5;
    if (shift > 24) shift -= 24;
  }
  return hash;
}

namespace {

constexpr int kSymbolBuckets = 1999;
constexpr std::size_t kChunkSize = 40000;

struct SymbolTable {
  // Starts at 1999 chains and widens as names pile up, so a file with
  // hundreds of thousands of names still interns in linear time.
  std::vector<QvSymbolEntry*> buckets = std::vector<QvSymbolEntry*>(kSymbolBuckets, nullptr);
  std::size_t entries = 0;
  char* chunk = nullptr;
  // Starting full makes the first copy allocate a chunk.
  std::size_t chunkUsed = kChunkSize;
  std::uint32_t nextId = 1;

  const char* copy(const char* s, std::size_t len) {
    char* dst;
    // A string whose terminated length reaches 40000 bytes gets its own array; otherwise, when the
    // rest of the chunk is too small, a new chunk is started and the old one stays, since entries
    // still point into it.
    if (len + 1 >= kChunkSize) {
      dst = new char[len + 1];  // too big for a chunk: a copy of its own
    } else {
      if (chunkUsed + len + 1 > kChunkSize) {
        chunk = new char[kChunkSize];
        chunkUsed = 0;
      }
      dst = chunk + chunkUsed;
      chunkUsed += len + 1;
    }
    std::memcpy(dst, s, len + 1);
    return dst;
  }

  void widen() {
    // Rehashes by the stored hash, so 1999 chains become 3999, then 7999; order within a chain
    // reverses, which lookups do not depend on.
    std::vector<QvSymbolEntry*> wider(buckets.size() * 2 + 1, nullptr);
    for (QvSymbolEntry* e : buckets)
      while (e) {
        QvSymbolEntry* next = e->next;
        QvSymbolEntry*& head = wider[e->hash % wider.size()];
        e->next = head;
        head = e;
        e = next;
      }
    buckets.swap(wider);
  }

  const QvSymbolEntry* intern(const char* s) {
    std::uint32_t h = symbolHash(s);
    QvSymbolEntry*& head = buckets[h % buckets.size()];
    for (QvSymbolEntry* e = head; e; e = e->next)
      if (e->hash == h && std::strcmp(e->name, s) == 0) return e;
    // New entries go at the chain head, and ids count up from 1 in interning order.
    auto* e = new QvSymbolEntry{copy(s, std::strlen(s)), h, nextId++, head};
    head = e;
    // With 1999 chains, the 7997th name widens the table.
    if (++entries > 4 * buckets.size()) widen();
    return e;
  }
};

// Made on first use and never freed: symbols stay valid for the process.
SymbolTable& symbolTable() {
  static SymbolTable* table = new SymbolTable;
  return *table;
}

}  // namespace

QvSymbol::QvSymbol() : entry_(symbolTable().intern("")) {}
// A null string interns as the empty name, the same entry the default constructor uses.
QvSymbol::QvSymbol(const char* s) : entry_(symbolTable().intern(s ? s : "")) {}

void QvPointerList::append(void* p) {
  if (count_ + 1 > capacity_) {
    // Capacity starts at 4 and doubles, so appending the fifth item moves the array to 8 slots.
    int cap = capacity_ == 0 ? 4 : capacity_;
    while (cap < count_ + 1) cap *= 2;
    void** items = new void*[cap];
    for (int i = 0; i < count_; ++i) items[i] = items_[i];
    delete[] items_;
    items_ = items;
    capacity_ = cap;
  }
  items_[count_++] = p;
}

void QvPointerList::remove(int index) {
  // Out-of-range indices are ignored.
  if (index < 0 || index >= count_) return;
  for (int i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1];
  --count_;
}

int QvPointerList::find(const void* p) const {
  for (int i = 0; i < count_; ++i)
    if (items_[i] == p) return i;
  return -1;
}

int QvPointerList::findLast(const void* p) const {
  for (int i = count_ - 1; i >= 0; --i)
    if (items_[i] == p) return i;
  return -1;
}

// A count of zero or less becomes 1, so the modulo in find and enter never divides by zero; the ()
// zero-fills the chain heads.
QvDictionary::QvDictionary(int buckets, bool ownsLists)
    : bucketCount_(buckets > 0 ? buckets : 1), ownsLists_(ownsLists),
      buckets_(new Entry*[bucketCount_]()) {}

QvDictionary::~QvDictionary() {
  clear();
  delete[] buckets_;
}

bool QvDictionary::find(std::uint32_t key, void*& value) const {
  for (Entry* e = buckets_[key % static_cast<std::uint32_t>(bucketCount_)]; e; e = e->next)
    if (e->key == key) {
      value = e->value;
      return true;
    }
  return false;
}

bool QvDictionary::enter(std::uint32_t key, void* value) {
  Entry** link = &buckets_[key % static_cast<std::uint32_t>(bucketCount_)];
  for (; *link; link = &(*link)->next)
    if ((*link)->key == key) {
      // Re-entering the same owned list keeps it; deleting it there would free the value just
      // stored.
      if (ownsLists_ && (*link)->value != value) delete static_cast<QvPointerList*>((*link)->value);
      (*link)->value = value;
      return false;
    }
  *link = new Entry{key, value, nullptr};
  // With the default 251 chains, the 1005th entry widens to 503.
  if (++count_ > 4 * bucketCount_) widen();
  return true;
}

// Doubles the chains so that long files keep short chains; entries that
// share a chain keep their order.
void QvDictionary::widen() {
  const int wider = bucketCount_ * 2 + 1;
  Entry** buckets = new Entry*[wider]();
  // Each tail points at the link still to fill in its chain, so entries are appended in the order
  // they are met.
  std::vector<Entry**> tails(static_cast<std::size_t>(wider));
  for (int i = 0; i < wider; ++i) tails[static_cast<std::size_t>(i)] = &buckets[i];
  for (int i = 0; i < bucketCount_; ++i) {
    Entry* e = buckets_[i];
    while (e) {
      Entry* next = e->next;
      e->next = nullptr;
      std::size_t b = e->key % static_cast<std::uint32_t>(wider);
      *tails[b] = e;
      tails[b] = &e->next;
      e = next;
    }
  }
  delete[] buckets_;
  buckets_ = buckets;
  bucketCount_ = wider;
}

void QvDictionary::dispose(Entry* e) {
  if (ownsLists_) delete static_cast<QvPointerList*>(e->value);
  delete e;
}

void QvDictionary::clear() {
  for (int i = 0; i < bucketCount_; ++i) {
    Entry* e = buckets_[i];
    while (e) {
      Entry* next = e->next;
      dispose(e);
      e = next;
    }
    // The bucket count stays at its widened size after a clear.
    buckets_[i] = nullptr;
  }
  count_ = 0;
}
