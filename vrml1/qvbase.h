// Interned names, hash dictionaries, pointer lists and the reader's text type
// of the VRML 1.0 reader. Everything here runs on the render thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Hash of a name: bytes XOR-ed in at shifts 0, 5, 10, 15, 20, 1, 6, ...
std::uint32_t symbolHash(const char* s);

struct QvSymbolEntry {
  const char* name;
  std::uint32_t hash;
  std::uint32_t id;  // stable and unique: the dictionary key of this name
  QvSymbolEntry* next;
};

// An interned name; two symbols are equal exactly when they share an entry.
// Entries live for the whole process.
class QvSymbol {
 public:
  QvSymbol();  // the empty name
  QvSymbol(const char* s);  // NOLINT: interning a string is the point
  QvSymbol(const std::string& s) : QvSymbol(s.c_str()) {}

  const char* getString() const { return entry_->name; }
  bool isEmpty() const { return entry_->name[0] == '\0'; }
  std::uint32_t key() const { return entry_->id; }
  const QvSymbolEntry* entry() const { return entry_; }

  bool operator==(const QvSymbol& o) const { return entry_ == o.entry_; }
  bool operator!=(const QvSymbol& o) const { return entry_ != o.entry_; }

 private:
  const QvSymbolEntry* entry_;
};

// Growable array of pointers; it never owns what they point to.
class QvPointerList {
 public:
  QvPointerList() = default;
  ~QvPointerList() { delete[] items_; }
  QvPointerList(const QvPointerList&) = delete;
  QvPointerList& operator=(const QvPointerList&) = delete;

  void append(void* p);
  void remove(int index);  // later items shift down
  int find(const void* p) const;  // first index holding p, -1 when absent
  int findLast(const void* p) const;
  int getLength() const { return count_; }
  int capacity() const { return capacity_; }
  void* operator[](int i) const { return items_[i]; }

 private:
  void** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// Hash table from 32-bit keys to pointers. It starts with the given number of
// buckets and widens when chains grow long. An owning dictionary holds
// QvPointerList values and deletes them.
class QvDictionary {
 public:
  explicit QvDictionary(int buckets = 251, bool ownsLists = false);
  ~QvDictionary();
  QvDictionary(const QvDictionary&) = delete;
  QvDictionary& operator=(const QvDictionary&) = delete;

  bool find(std::uint32_t key, void*& value) const;
  // True when a new entry was made, false when an existing value was replaced.
  bool enter(std::uint32_t key, void* value);
  void clear();
  int bucketCount() const { return bucketCount_; }

 private:
  struct Entry {
    std::uint32_t key;
    void* value;
    Entry* next;
  };
  void dispose(Entry* e);
  void widen();
  int bucketCount_;
  int count_ = 0;
  bool ownsLists_;
  Entry** buckets_;
};

// The reader's text: any length, always terminated.
class QvText {
 public:
  QvText() = default;
  explicit QvText(const char* s) : s_(s) {}

  void makeEmpty() { s_.clear(); s_.shrink_to_fit(); }
  QvText& operator+=(const char* s) {
    s_ += s;
    return *this;
  }
  QvText& operator+=(char c) {
    s_ += c;
    return *this;
  }
  QvText& operator=(const char* s) {
    s_ = std::string(s);  // s may point into this text
    return *this;
  }
  bool operator==(const char* s) const { return s_ == s; }
  bool operator!=(const char* s) const { return s_ != s; }
  const char* getString() const { return s_.c_str(); }
  std::size_t getLength() const { return s_.size(); }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};
