/*
 * Parses VRML 1.0 field values from a QvReader and keeps the per-class tables that map field names
 * to fields. QvFieldTable::readFields reads name after name and finds each field by symbol through
 * index_. It then calls QvField::readFrom, which handles the '~' marks and hands the value text to
 * the class's parseValue. Multiple-value fields share one list parser that asks the subclass for
 * one element at a time and grows storage through resize, which, like image reading, charges
 * QvReadBudget before allocating. Enum and bit mask fields look names up in a QvEnumType owned by
 * a field table, so the pointer a field holds is valid only while that table lives.
 */
#include "vrml1/qvfields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "vrml1/qvnodes.h"
#include "vrml1/qvreader.h"

QvField* QvField::createByTypeName(const QvSymbol& t) {
  const std::string name = t.getString();
  // One fixed amount, sized from QvSFImage plus 32 bytes, is charged for every name, matched or
  // not, before any object is made, and the charge's result is not looked at.
  QvReadBudget::charge(sizeof(QvSFImage) + 32);
  if (name == "SFBitMask") return new QvSFBitMask;
  if (name == "SFBool") return new QvSFBool;
  if (name == "SFColor") return new QvSFColor;
  if (name == "SFEnum") return new QvSFEnum;
  if (name == "SFFloat") return new QvSFFloat;
  if (name == "SFImage") return new QvSFImage;
  if (name == "SFLong") return new QvSFLong;
  if (name == "SFMatrix") return new QvSFMatrix;
  if (name == "SFRotation") return new QvSFRotation;
  if (name == "SFString") return new QvSFString;
  if (name == "SFVec2f") return new QvSFVec2f;
  if (name == "SFVec3f") return new QvSFVec3f;
  if (name == "MFColor") return new QvMFColor;
  if (name == "MFFloat") return new QvMFFloat;
  if (name == "MFLong") return new QvMFLong;
  if (name == "MFString") return new QvMFString;
  if (name == "MFVec2f") return new QvMFVec2f;
  if (name == "MFVec3f") return new QvMFVec3f;
  return nullptr;
}

bool QvField::readFrom(QvReader& in, const QvSymbol& fieldName) {
  // A '~' in place of a value marks the field default and ignored and leaves the stored value
  // alone, while a '~' after a value keeps the new value but marks it ignored: 'radius ~' keeps
  // the old radius, 'radius 2 ~' stores 2, ignored.
  isDefault_ = false;
  int c;
  in.readChar(c);
  if (c == '~') {
    isDefault_ = true;
    ignored_ = true;
    return true;
  }
  ignored_ = false;
  // The character was not '~', so it goes back for parseValue to read.
  in.unreadChar(c);
  if (!parseValue(in)) {
    postReadError(&in, "Couldn't read value for field \"%s\"", fieldName.getString());
    return false;
  }
  // Anything other than a trailing '~' is pushed back for the next field name.
  if (in.readChar(c) && c == '~')
    ignored_ = true;
  else
    in.unreadChar(c);
  return true;
}

bool QvSFFloat::parseValue(QvReader& in) { return in.readFloat(value); }

template <int N>
bool QvSFFloats<N>::parseValue(QvReader& in) {
  // Reads exactly N reals in order; on failure the reals read before the failing one have already
  // been stored.
  for (int i = 0; i < N; ++i)
    if (!in.readFloat(value[i])) return false;
  return true;
}
template class QvSFFloats<2>;
template class QvSFFloats<3>;
template class QvSFFloats<4>;

bool QvSFMatrix::parseValue(QvReader& in) {
  // Row by row, so the first four numbers in the file fill value[0].
  for (auto& row : value)
    for (float& f : row)
      if (!in.readFloat(f)) return false;
  return true;
}

bool QvSFLong::parseValue(QvReader& in) { return in.readInt32(value); }

bool QvSFBool::parseValue(QvReader& in) {
  std::int32_t i;
  // Accepts only 0 or 1 as numbers, or the names TRUE and FALSE; any other number or name is an
  // error.
  if (in.readInt32(i)) {
    if (i == 0 || i == 1) {
      value = i;
      return true;
    }
    postReadError(&in, "Illegal value for QvSFBool: %d (must be 0 or 1)", i);
    return false;
  }
  QvSymbol name;
  if (!in.readName(name, true)) return false;
  if (name == QvSymbol("TRUE")) {
    value = 1;
    return true;
  }
  if (name == QvSymbol("FALSE")) {
    value = 0;
    return true;
  }
  postReadError(&in, "Unknown value (\"%s\") for QvSFBool (must be TRUE or FALSE)", name.getString());
  return false;
}

bool QvSFString::parseValue(QvReader& in) { return in.readText(value); }

bool QvSFImage::parseValue(QvReader& in) {
  std::int16_t w, h;
  std::int32_t n;
  // The header is width, height and component count; each pixel that follows is one unsigned
  // 32-bit number whose low n bytes hold its components, highest first. Example: width 2, height
  // 2, n = 3 gives 4 pixels and 12 bytes, taken from each p at shifts 16, 8 and 0.
  if (!in.readInt16(w) || !in.readInt16(h) || !in.readInt32(n)) return false;
  // Old pixel storage is released before the header is checked, so a refused header leaves no
  // bytes behind.
  bytes.clear();
  bytes.shrink_to_fit();
  // Sizes that make no image are refused.
  if (w < 0 || h < 0 || n < 0 || n > 4) {
    width = height = 0;
    components = 0;
    return false;
  }
  width = w;
  height = h;
  components = n;
  // Products are taken in size_t, so 32767 x 32767 x 4 does not overflow.
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::size_t total = pixels * static_cast<std::size_t>(n);
  // Grows with the pixels actually present, so a huge size in a short file
  // costs nothing, and only into room the read budget has.
  auto grow = [&](std::size_t capacity) {
    if (capacity <= bytes.capacity()) return true;
    // On refusal the result is whatever withinBudget reports, and the vector keeps its old
    // capacity.
    if (!QvReadBudget::charge(capacity - bytes.capacity())) return in.withinBudget();
    bytes.reserve(capacity);
    return true;
  };
  // The first reservation is at most 1 << 20 bytes; the 12-byte image above reserves 12.
  if (!grow(std::min<std::size_t>(total, 1u << 20))) return false;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t p;
    if (!in.readUInt32(p)) return false;
    // Capacity then doubles plus one pixel, never past total: from 1 << 20 with n = 4 the next
    // step is twice that plus 4, or total if smaller.
    if (bytes.size() + n > bytes.capacity() && !grow(std::min(total, 2 * bytes.capacity() + n))) return false;
    // k = 0 takes the highest of the n low bytes, so components keep file order.
    for (int k = 0; k < n; ++k) bytes.push_back(static_cast<std::uint8_t>((p >> (8 * (n - 1 - k))) & 0xFF));
  }
  return true;
}

bool QvSFEnumBase::findEnumValue(const QvSymbol& name, std::int32_t& out) const {
  // A field with no enumeration type set finds no name.
  if (!enums_) return false;
  for (std::size_t i = 0; i < enums_->names.size(); ++i)
    if (enums_->names[i] == name) {
      out = enums_->values[i];
      return true;
    }
  return false;
}

bool QvSFEnum::parseValue(QvReader& in) {
  QvSymbol name;
  if (!in.readName(name, true)) return false;
  std::int32_t v;
  // A name not in the enumeration gives 0 with no error, unlike SFBitMask.
  value = findEnumValue(name, v) ? v : 0;
  return true;
}

bool QvSFBitMask::parseValue(QvReader& in) {
  value = 0;
  int c;
  if (!in.readChar(c)) return false;
  QvSymbol name;
  std::int32_t v;
  // Parenthesised form: names joined by '|' are ORed and empty names add nothing, so with A = 1
  // and B = 4, '( A | B )' gives 5.
  if (c == '(') {
    for (;;) {
      if (!in.readName(name, true)) return false;
      if (!name.isEmpty()) {
        if (!findEnumValue(name, v)) {
          postReadError(&in, "Unknown QvSFBitMask bit mask value \"%s\"", name.getString());
          return false;
        }
        value |= v;
      }
      if (!in.readChar(c)) {
        postReadError(&in, "EOF reached before '%c' in QvSFBitMask value", ')');
        return false;
      }
      if (c == ')') return true;
      if (c != '|') {
        postReadError(&in, "Expected '%c' or '%c', got '%c' in QvSFBitMask value", '|', ')', c);
        return false;
      }
    }
  }
  // Without '(' the value is one name, whose value replaces the whole mask.
  in.unreadChar(c);
  if (!in.readName(name, true)) return false;
  if (!findEnumValue(name, v)) {
    postReadError(&in, "Unknown QvSFBitMask bit mask value \"%s\"", name.getString());
    return false;
  }
  value = v;
  return true;
}

bool QvMultiField::parseValue(QvReader& in) {
  int c;
  in.readChar(c);
  // A value not opened by '[' is one element, and the field is set to exactly one.
  if (c != '[') {
    in.unreadChar(c);
    ensureCount(1);
    return parseElement(in, 0);
  }
  int index = 0;
  // '[]' leaves index at 0, so the count is set to 0 below and the array freed.
  if (in.readChar(c) && c == ']') {
    // empty list
  } else {
    in.unreadChar(c);
    for (;;) {
      // The count grows one index at a time but resize doubles capacity: reading '[1, 2, 3]' into
      // a fresh one-value field grows capacity to 2 and then 4 and ends with count 3.
      if (index >= count_ && !ensureCount(index + 1)) {
        in.withinBudget();
        return false;
      }
      bool ok = parseElement(in, index);
      ++index;
      if (!ok || !in.readChar(c)) {
        // index was already advanced, so the message counts values from 1.
        postReadError(&in, "Couldn't read value %d of field", index);
        return false;
      }
      if (c == ',') {
        int d;
        // A comma right before ']' ends the list, so a trailing comma is accepted.
        if (in.readChar(d) && d == ']') break;
        in.unreadChar(d);
        continue;
      }
      if (c == ']') break;
      postReadError(&in, "Expected '%c' or '%c' but got '%c' while reading value %d", ',', ']', c, index);
      return false;
    }
  }
  // A shorter list than before lowers the count; capacity is kept unless the list is empty.
  if (index < count_) ensureCount(index);
  return true;
}

// A new field holds room for its one default value only and the room
// doubles as a list is read, so files of many small nodes stay small and a
// long list is not copied over and over.
template <class T>
bool QvMFieldOf<T>::resize(int n) {
  // n below 1 frees the array and zeroes both counters.
  if (n < 1) {
    values_.reset();
    capacity_ = 0;
    count_ = 0;
    return true;
  }
  if (n > capacity_) {
    // Capacity at least doubles: from 0 a request for 1 gives 1, from 4 a request for 5 gives 8.
    int cap = std::max(n, capacity_ * 2);
    // A new field's one value is always made.
    if (!QvReadBudget::charge(static_cast<std::size_t>(cap - capacity_) * sizeof(T)) && capacity_ > 0)
      return false;
    // The new array is value-initialised, so slots not yet read hold zeros; all capacity_ old
    // elements are copied across.
    std::unique_ptr<T[]> grown(new T[cap]());
    if (values_) std::copy(values_.get(), values_.get() + capacity_, grown.get());
    values_ = std::move(grown);
    capacity_ = cap;
  }
  // Shrinking only lowers count_; capacity and the elements past the count stay.
  count_ = n;
  return true;
}
template class QvMFieldOf<float>;
template class QvMFieldOf<std::int32_t>;
template class QvMFieldOf<std::array<float, 2>>;
template class QvMFieldOf<std::array<float, 3>>;
template class QvMFieldOf<std::uint8_t>;

bool QvMFFloat::parseElement(QvReader& in, int index) { return in.readFloat((*this)[index]); }
bool QvMFLong::parseElement(QvReader& in, int index) { return in.readInt32((*this)[index]); }

namespace {
template <std::size_t N>
bool readFloats(QvReader& in, std::array<float, N>& v) {
  for (float& f : v)
    if (!in.readFloat(f)) return false;
  return true;
}
}  // namespace

bool QvMFVec2f::parseElement(QvReader& in, int index) { return readFloats(in, (*this)[index]); }
bool QvMFVec3f::parseElement(QvReader& in, int index) { return readFloats(in, (*this)[index]); }
bool QvMFColor::parseElement(QvReader& in, int index) { return readFloats(in, (*this)[index]); }

bool QvMFString::parseElement(QvReader& in, int) {
  // Each text is read to step past it and then dropped; the uint8_t slots only carry the count.
  QvText discarded;
  return in.readText(discarded);
}

// ---------------------------------------------------------------------------

QvFieldTable::QvFieldTable(bool registered) {
  // A registered table is appended to QvScene::fieldTables as soon as it is built.
  if (registered) QvScene::fieldTables().append(this);
}

void QvFieldTable::addField(QvNode* node, const char* name, QvField* field, bool declared) {
  Entry e{QvSymbol(name), 0, nullptr};
  // An embedded field is stored as its byte offset from the node passed here, so getField rebuilds
  // its address in any node of the same class; a declared field is stored as a pointer and its
  // offset stays 0.
  if (declared)
    e.declared = field;
  else
    e.offset = reinterpret_cast<char*>(field) - reinterpret_cast<char*>(node);
  // emplace keeps an existing key, so with a repeated name fieldIndex finds the first field while
  // both stay in fields_.
  index_.emplace(e.name.entry(), static_cast<int>(fields_.size()));
  fields_.push_back(e);
}

QvField* QvFieldTable::getField(QvNode* node, int index) const {
  // index must be below getNumFields; it is used unchecked.
  const Entry& e = fields_[index];
  if (e.declared) return e.declared;
  return reinterpret_cast<QvField*>(reinterpret_cast<char*>(node) + e.offset);
}

int QvFieldTable::fieldIndex(const QvSymbol& name) const {
  // Lookup is by the symbol's entry pointer, so equal names are found only when they share one
  // QvSymbolEntry.
  auto it = index_.find(name.entry());
  return it == index_.end() ? -1 : it->second;
}

namespace {
std::string trimmed(const char* s) {
  std::string t = s;
  // Space and the control characters from tab through carriage return count as blanks.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && space(t.back())) t.pop_back();
  std::size_t i = 0;
  while (i < t.size() && space(t[i])) ++i;
  return t.substr(i);
}
}  // namespace

void QvFieldTable::addEnumValue(const char* typeName, const char* valueName, std::int32_t value) {
  QvSymbol type(trimmed(typeName));
  QvSymbol name(trimmed(valueName));
  QvEnumType* entry = nullptr;
  // Types are found by linear search and values appended in call order, so a repeated value name
  // keeps its first value for lookups.
  for (auto& e : enums_)
    if (e->name == type) entry = e.get();
  if (!entry) {
    enums_.push_back(std::make_unique<QvEnumType>());
    entry = enums_.back().get();
    entry->name = type;
  }
  entry->values.push_back(value);
  entry->names.push_back(name);
}

const QvEnumType* QvFieldTable::enumValues(const char* typeName) const {
  QvSymbol type(trimmed(typeName));
  for (auto& e : enums_)
    if (e->name == type) return e.get();
  return nullptr;
}

bool QvFieldTable::readFields(QvReader& in, QvNode* node, bool reportUnknown) {
  // A class with no fields reads nothing and leaves the input untouched.
  if (fields_.empty()) return true;
  for (;;) {
    QvSymbol name;
    // A failed read or an empty name ends the field list without error.
    if (!in.readName(name, true) || name.isEmpty()) return true;
    int i = fieldIndex(name);
    if (i >= 0) {
      if (!getField(node, i)->readFrom(in, name)) return false;
      continue;
    }
    if (reportUnknown) {
      postReadError(&in, "Unknown field \"%s\"", name.getString());
      return false;
    }
    // A name that is no field of this class is pushed back so the caller reads it next.
    in.unreadText(name.getString());
    return true;
  }
}
