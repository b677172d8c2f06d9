// Field base classes, the field-type registry and time-stamped event delivery.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "vrml2/vrinput.h"

class VRNode;       // vrml2/vrnode.h
class VRInterface;  // vrml2/vrnode.h

class VRField {
 public:
  VRField() = default;
  VRField(const VRField&) = delete;
  VRField& operator=(const VRField&) = delete;
  virtual ~VRField();

  // Reads the value at the current token; consumes the tokens used.
  virtual bool parse(VRInput& in) = 0;
  // Renders the held nodes (SFNode and MFNode only).
  virtual void renderNodes() {}
  // Takes over the value of a field of the same class.
  virtual void copyFrom(const VRField& other) {}

  // Name of the prototype interface field this one is mapped to with IS.
  const std::string& isName() const { return isName_; }
  void setIsName(std::string name) { isName_ = std::move(name); }
  VRTime lastEventTime() const { return lastEventTime_; }
  // Orders the sends of all fields: a later send has a larger number (0: none).
  std::uint64_t lastEventSerial() const { return lastEventSerial_; }
  // Set on the field that holds an interface declaration's default value.
  bool isDefault() const { return isDefault_; }
  void setDefault(bool d) { isDefault_ = d; }
  VRNode* owner() const { return owner_; }
  void setOwner(VRNode* n) { owner_ = n; }
  VRInterface* declaration() const { return declaration_; }
  void setDeclaration(VRInterface* d) { declaration_ = d; }

  int listenerCount() const { return listenerCount_; }
  int listenerCapacity() const { return listenerCapacity_; }
  VRField* listener(int i) const { return listeners_[i]; }

  // Appends dest to source's listeners unless it is there already.
  static void addListener(VRField& source, VRField& dest);
  // Sends the field's current value with that time stamp to its listeners;
  // dropped unless the time is later than the field's last event time.
  static void sendEvent(VRField& field, VRTime time);
  // Hands one event to one listener's owner node (VRNode::receiveEvent) when
  // the listener has not sent at that time or later. Sends nested deeper than
  // kMaxEventDepth (vrml2/vrnode.h) inside deliveries are dropped, so a long
  // chain of routes cannot exhaust the stack.
  static void deliverTo(VRField& listener, VRField& source, VRTime time);

 private:
  std::string isName_;
  VRField** listeners_ = nullptr;
  int listenerCount_ = 0;
  int listenerCapacity_ = 0;
  std::uint64_t lastEventSerial_ = 0;
  VRTime lastEventTime_ = 0.0;
  bool isDefault_ = false;
  VRNode* owner_ = nullptr;
  VRInterface* declaration_ = nullptr;
};

// Base of the eleven single-value classes.
class VRSField : public VRField {};

// Base of the nine multiple-value classes.
class VRMField : public VRField {
 public:
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  // Reads one element into a new slot at the end; the slot is counted also
  // when the read fails (its value is then zero / empty / null).
  virtual bool parseElement(VRInput& in) = 0;

 protected:
  int count_ = 0;
  int capacity_ = 0;
};

class VRFieldFactory {
 public:
  // Registers the factory with VRFieldTypes.
  explicit VRFieldFactory(std::string typeName);
  virtual ~VRFieldFactory() = default;
  virtual std::unique_ptr<VRField> create() const = 0;
  const std::string& typeName() const { return typeName_; }

 protected:
  struct NoRegistration {};
  // For factories that the registry adds itself.
  VRFieldFactory(std::string typeName, NoRegistration);

 private:
  std::string typeName_;
};

class VRFieldTypes {
 public:
  // The first factory of a name stays; a later one is reported and ignored.
  static void registerFactory(VRFieldFactory* factory);
  // A new field of that VRML type name (exact, with case), or null with
  // "The field type '<name>' requested is not valid" on stderr.
  static std::unique_ptr<VRField> createField(const std::string& typeName);
};
