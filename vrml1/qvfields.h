// Field classes of the VRML 1.0 reader: twelve single-value and six
// multiple-value classes, and the per-class field table that reads the
// field name and value pairs of a node body.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vrml1/qvbase.h"

class QvNode;
class QvReader;

class QvField {
 public:
  virtual ~QvField() = default;
  virtual bool parseValue(QvReader& in) = 0;

  // Unknown type names give none.
  static QvField* createByTypeName(const QvSymbol& typeName);

  bool readFrom(QvReader& in, const QvSymbol& fieldName);
  void setOwner(QvNode* node) {
    owner_ = node;
    isDefault_ = true;
  }
  QvNode* owner() const { return owner_; }
  bool isDefault() const { return isDefault_; }
  bool isIgnored() const { return ignored_; }
  void setDefault(bool d) { isDefault_ = d; }

 protected:
  QvField() = default;

 private:
  bool isDefault_ = true;
  bool ignored_ = false;
  QvNode* owner_ = nullptr;
};

class QvSingleField : public QvField {};

class QvSFFloat : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  float value = 0.0f;
};

// Fixed count of reals: vectors, colours, rotations (axis x, y, z, angle).
template <int N>
class QvSFFloats : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  float value[N] = {};
};
class QvSFVec2f : public QvSFFloats<2> {};
class QvSFVec3f : public QvSFFloats<3> {};
class QvSFColor : public QvSFFloats<3> {};
class QvSFRotation : public QvSFFloats<4> {};

// Four rows of four in file order.
class QvSFMatrix : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  float value[4][4] = {};
};

class QvSFLong : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  std::int32_t value = 0;
};

class QvSFBool : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  std::int32_t value = 0;
};

class QvSFString : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  QvText value;
};

class QvSFImage : public QvSingleField {
 public:
  bool parseValue(QvReader& in) override;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int32_t components = 0;
  // Holds width x height x components bytes once a read succeeds; after a
  // failed read only the pixels read so far.
  std::vector<std::uint8_t> bytes;
};

// Values and names of one enumeration type of a field table.
struct QvEnumType {
  QvSymbol name;
  std::vector<std::int32_t> values;  // room grows by 6
  std::vector<QvSymbol> names;
};

// Common part of SFEnum and SFBitMask: the value and the owning class's
// enumeration (none for a declared field).
class QvSFEnumBase : public QvSingleField {
 public:
  std::int32_t value = 0;
  void setEnumType(const QvEnumType* type) { enums_ = type; }
  int numEnums() const { return enums_ ? static_cast<int>(enums_->values.size()) : 0; }
  const QvEnumType* enumType() const { return enums_; }
  // The value named by the symbol; the first one when a name occurs twice.
  bool findEnumValue(const QvSymbol& name, std::int32_t& out) const;

 private:
  const QvEnumType* enums_ = nullptr;
};

class QvSFEnum : public QvSFEnumBase {
 public:
  bool parseValue(QvReader& in) override;
};

class QvSFBitMask : public QvSFEnumBase {
 public:
  bool parseValue(QvReader& in) override;
};

class QvMultiField : public QvField {
 public:
  bool parseValue(QvReader& in) override;
  // False, with the count unchanged, when the read budget has no room for
  // the list to grow.
  bool ensureCount(int n) { return n == count_ || resize(n); }
  virtual bool resize(int n) = 0;
  virtual bool parseElement(QvReader& in, int index) = 0;
  int getNum() const { return count_; }
  int capacity() const { return capacity_; }

 protected:
  int count_ = 0;
  int capacity_ = 0;
};

template <class T>
class QvMFieldOf : public QvMultiField {
 public:
  QvMFieldOf() { resize(1); }
  bool resize(int n) override;
  T* values() { return values_.get(); }
  const T* values() const { return values_.get(); }
  T& operator[](int i) { return values_[i]; }
  const T& operator[](int i) const { return values_[i]; }
  bool hasArray() const { return values_ != nullptr; }

 private:
  std::unique_ptr<T[]> values_;
};

class QvMFFloat : public QvMFieldOf<float> {
 public:
  bool parseElement(QvReader& in, int index) override;
};
class QvMFLong : public QvMFieldOf<std::int32_t> {
 public:
  bool parseElement(QvReader& in, int index) override;
};
class QvMFVec2f : public QvMFieldOf<std::array<float, 2>> {
 public:
  bool parseElement(QvReader& in, int index) override;
};
class QvMFVec3f : public QvMFieldOf<std::array<float, 3>> {
 public:
  bool parseElement(QvReader& in, int index) override;
};
class QvMFColor : public QvMFieldOf<std::array<float, 3>> {
 public:
  bool parseElement(QvReader& in, int index) override;
};
// Texts are read and counted but not kept.
class QvMFString : public QvMFieldOf<std::uint8_t> {
 public:
  bool parseElement(QvReader& in, int index) override;
};

// The fields of one node class (or of one extension node) and its
// enumeration types.
class QvFieldTable {
 public:
  // A registered table is handed to QvScene::fieldTables and lasts for the
  // process; an extension node owns its unregistered table.
  explicit QvFieldTable(bool registered = true);
  QvFieldTable(const QvFieldTable&) = delete;
  QvFieldTable& operator=(const QvFieldTable&) = delete;

  // A field embedded in the node is found again from any node of the class;
  // a declared field lives outside its node and is kept as it is.
  void addField(QvNode* node, const char* name, QvField* field, bool declared = false);
  void addEnumValue(const char* typeName, const char* valueName, std::int32_t value);
  // None for an unknown type.
  const QvEnumType* enumValues(const char* typeName) const;

  int getNumFields() const { return static_cast<int>(fields_.size()); }
  const QvSymbol& getFieldName(int index) const { return fields_[index].name; }
  QvField* getField(QvNode* node, int index) const;
  int fieldIndex(const QvSymbol& name) const;  // -1 when absent

  bool readFields(QvReader& in, QvNode* node, bool reportUnknown);
  bool readDeclarations(QvReader& in, QvNode* node);

 private:
  struct Entry {
    QvSymbol name;
    std::ptrdiff_t offset;
    QvField* declared;
  };
  std::vector<Entry> fields_;
  std::unordered_map<const QvSymbolEntry*, int> index_;  // first field of each name
  std::vector<std::unique_ptr<QvEnumType>> enums_;
};
