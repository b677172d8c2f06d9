// The field-type registry, listeners and time-stamped event delivery.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/common/test_io.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"

using qmtest::stderrOf;

namespace {

// ---------------------------------------------------------------------------
// Registry.

TEST(FieldTypes, CreatesEveryTypeByName) {
  // Each of the 20 names must create exactly its class, not a subclass. Every new field must start
  // with event time 0, not marked default, no owner and no listeners.
  const struct {
    const char* name;
    const std::type_info& type;
  } types[] = {
      {"SFBool", typeid(SFBool)},         {"SFColor", typeid(SFColor)},   {"SFFloat", typeid(SFFloat)},
      {"SFImage", typeid(SFImage)},       {"SFInt32", typeid(SFInt32)},   {"SFNode", typeid(SFNode)},
      {"SFRotation", typeid(SFRotation)}, {"SFString", typeid(SFString)}, {"SFTime", typeid(SFTime)},
      {"SFVec2f", typeid(SFVec2f)},       {"SFVec3f", typeid(SFVec3f)},   {"MFColor", typeid(MFColor)},
      {"MFFloat", typeid(MFFloat)},       {"MFInt32", typeid(MFInt32)},   {"MFNode", typeid(MFNode)},
      {"MFRotation", typeid(MFRotation)}, {"MFString", typeid(MFString)}, {"MFTime", typeid(MFTime)},
      {"MFVec2f", typeid(MFVec2f)},       {"MFVec3f", typeid(MFVec3f)},
  };
  for (const auto& t : types) {
    auto f = VRFieldTypes::createField(t.name);
    ASSERT_TRUE(f) << t.name;
    EXPECT_EQ(typeid(*f), t.type) << t.name;
    EXPECT_EQ(f->lastEventTime(), 0.0L);
    EXPECT_FALSE(f->isDefault());
    EXPECT_EQ(f->owner(), nullptr);
    EXPECT_EQ(f->listenerCount(), 0);
  }
  // A fresh SFVec3f starts at zero.
  auto v = VRFieldTypes::createField("SFVec3f");
  auto* vec = dynamic_cast<SFVec3f*>(v.get());
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(vec->value[0], 0.0f);
  EXPECT_EQ(vec->value[2], 0.0f);
}

TEST(FieldTypes, UnknownNamesAreReported) {
  // Lookup is exact and case-sensitive, and the empty name is rejected too. Each miss returns null
  // and prints one line quoting the name.
  for (const char* name : {"sfvec3f", "SFVEC3F", "SFVector", ""}) {
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(VRFieldTypes::createField(name), nullptr); }),
              std::string("The field type '") + name + "' requested is not valid\n");
  }
}

// Registers a second factory under "SFBool" from its constructor, and that factory would hand out
// SFInt32 if it were ever used.
class FakeBool : public VRFieldFactory {
 public:
  FakeBool() : VRFieldFactory("SFBool") {}
  std::unique_ptr<VRField> create() const override { return std::make_unique<SFInt32>(); }
};

TEST(FieldTypes, FirstFactoryOfANameStays) {
  std::unique_ptr<FakeBool> again;
  // The warning is printed while the factory is constructed, which is why construction happens
  // inside stderrOf.
  EXPECT_EQ(stderrOf([&] { again = std::make_unique<FakeBool>(); }),
            "A field type has been multiply registered, 'SFBool' has already been registered and may not be "
            "redefined, please notify the developer of this error, processing will continue.\n");
  auto f = VRFieldTypes::createField("SFBool");
  // The first factory stays, so the name still creates a real SFBool.
  EXPECT_EQ(typeid(*f), typeid(SFBool));
}

// ---------------------------------------------------------------------------
// Listeners.

TEST(Listeners, NoDuplicatesAndGrowth) {
  SFFloat src;
  std::vector<SFFloat> dest(100);
  // A repeated add is ignored. Capacity starts at 16 and grows by 16, and reaching 16 listeners
  // already moves it to 32.
  VRField::addListener(src, dest[0]);
  VRField::addListener(src, dest[0]);
  EXPECT_EQ(src.listenerCount(), 1);
  EXPECT_EQ(src.listenerCapacity(), 16);
  for (int i = 1; i < 15; ++i) VRField::addListener(src, dest[i]);
  EXPECT_EQ(src.listenerCapacity(), 16);
  VRField::addListener(src, dest[15]);
  EXPECT_EQ(src.listenerCount(), 16);
  EXPECT_EQ(src.listenerCapacity(), 32);
  for (int i = 16; i < 32; ++i) VRField::addListener(src, dest[i]);
  EXPECT_EQ(src.listenerCapacity(), 48);  // grows 16 at a time
  // Past the point where a set takes over the duplicate check.
  for (int round = 0; round < 2; ++round)
    for (auto& d : dest) VRField::addListener(src, d);
  ASSERT_EQ(src.listenerCount(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(src.listener(i), &dest[i]);
}

// ---------------------------------------------------------------------------
// Delivery. A node records what reaches it and, when forwarding, passes the
// value on from the receiving field as the default update does.

struct Delivery {
  VRField* destination;
  VRField* source;
  long double time;
};

class RecordingNode : public VRNode {
 public:
  // A forwarding node copies the incoming value into its own field and sends from that field at
  // the same time stamp, so a chain of such nodes passes a value along a route.
  explicit RecordingNode(bool forward) : VRNode(nullptr, nullptr), forward_(forward) {}
  void receiveEvent(VRField* destination, VRField* source, long double time) override {
    log.push_back({destination, source, time});
    if (forward_) {
      destination->copyFrom(*source);
      VRField::sendEvent(*destination, time);
    }
  }
  std::vector<Delivery> log;

 private:
  bool forward_;
};

TEST(Events, OnePerTimeStampAndOnlyAfterZero) {
  RecordingNode node(false);
  SFFloat a, b;
  b.setOwner(&node);
  VRField::addListener(a, b);
  // Events at time zero or below are dropped and leave lastEventTime unchanged.
  VRField::sendEvent(a, 0.0L);
  VRField::sendEvent(a, -1.5L);
  EXPECT_TRUE(node.log.empty());
  EXPECT_EQ(a.lastEventTime(), 0.0L);
  VRField::sendEvent(a, 1.0L);
  // A field sends at most once per time stamp and never at an earlier one, so the repeated 1.0 and
  // the 0.5 reach nobody.
  VRField::sendEvent(a, 1.0L);
  VRField::sendEvent(a, 0.5L);
  ASSERT_EQ(node.log.size(), 1u);
  EXPECT_EQ(node.log[0].destination, &b);
  EXPECT_EQ(node.log[0].source, &a);
  EXPECT_EQ(node.log[0].time, 1.0L);
  EXPECT_EQ(a.lastEventTime(), 1.0L);
  EXPECT_EQ(b.lastEventTime(), 0.0L);  // only its own sends move it
  VRField::sendEvent(a, 2.0L);
  EXPECT_EQ(node.log.size(), 2u);
}

// A listener with no owner is passed over, and delivery goes on to the next one.
TEST(Events, ListenerWithoutOwnerIsSkipped) {
  RecordingNode node(false);
  SFFloat a, orphan, b;
  b.setOwner(&node);
  VRField::addListener(a, orphan);
  VRField::addListener(a, b);
  VRField::sendEvent(a, 1.0L);
  EXPECT_EQ(node.log.size(), 1u);
}

// At 1.0, a reaches b and b forwards back to a. a has already sent at 1.0, so it takes nothing
// more at that stamp and the loop stops after one round.
TEST(Events, RouteCycleEndsAfterOneRound) {
  RecordingNode nodeA(true), nodeB(true);
  SFFloat a, b;
  a.setOwner(&nodeA);
  b.setOwner(&nodeB);
  VRField::addListener(a, b);
  VRField::addListener(b, a);
  a.value = 3.0f;
  VRField::sendEvent(a, 1.0L);
  EXPECT_EQ(nodeB.log.size(), 1u);
  EXPECT_EQ(nodeA.log.size(), 0u);
  EXPECT_EQ(b.value, 3.0f);
  EXPECT_EQ(b.lastEventTime(), 1.0L);
  // At 2.0 it runs the other way: nodeA forwards back to b, which already sent at 2.0, so nodeB's
  // log stays at one.
  VRField::sendEvent(b, 2.0L);  // and the other way round at a later time
  EXPECT_EQ(nodeA.log.size(), 1u);
  EXPECT_EQ(nodeB.log.size(), 1u);
}

TEST(Events, SeveralRoutesIntoOneField) {
  RecordingNode forwarding(true), plain(false);
  SFFloat a, b, c, d;
  a.value = 1.0f;
  b.value = 2.0f;
  c.setOwner(&forwarding);  // passes events on: the first source of a time stamp wins
  d.setOwner(&plain);       // does not send: takes every event
  for (SFFloat* src : {&a, &b}) {
    VRField::addListener(*src, c);
    VRField::addListener(*src, d);
  }
  // Trace at 1.0: a reaches c, which forwards and so sends at 1.0, and d logs. Then b's event is
  // refused by c but logged by d. At 1.5 c takes b's value of 2.0.
  VRField::sendEvent(a, 1.0L);
  VRField::sendEvent(b, 1.0L);
  ASSERT_EQ(forwarding.log.size(), 1u);
  EXPECT_EQ(forwarding.log[0].source, &a);
  EXPECT_EQ(c.value, 1.0f);
  ASSERT_EQ(plain.log.size(), 2u);
  EXPECT_EQ(plain.log[1].source, &b);
  VRField::sendEvent(b, 1.5L);
  EXPECT_EQ(forwarding.log.size(), 2u);
  EXPECT_EQ(c.value, 2.0f);
}

TEST(Events, ListenersAddedDuringDeliveryAreReached) {
  struct Adder : VRNode {
    Adder() : VRNode(nullptr, nullptr) {}
    // Adds one listener to the source in the middle of delivery, then clears extra so it happens
    // only once.
    void receiveEvent(VRField*, VRField* source, long double) override {
      if (extra) VRField::addListener(*source, *extra);
      extra = nullptr;
    }
    VRField* extra = nullptr;
  } adder;
  RecordingNode late(false);
  SFFloat a, b, c;
  b.setOwner(&adder);
  c.setOwner(&late);
  adder.extra = &c;
  VRField::addListener(a, b);
  VRField::sendEvent(a, 1.0L);
  // The listener appended during the send is still reached in that same send.
  EXPECT_EQ(late.log.size(), 1u);
}

TEST(Events, LongRouteChainStopsBeforeTheStackRunsOut) {
  // 100000 forwarding links, each of which would nest one more delivery call.
  constexpr int kChain = 100000;
  RecordingNode node(true);
  std::vector<SFFloat> chain(kChain);
  for (int i = 0; i + 1 < kChain; ++i) {
    chain[i + 1].setOwner(&node);
    VRField::addListener(chain[i], chain[i + 1]);
  }
  VRField::sendEvent(chain[0], 1.0L);
  // Delivery stops at kMaxEventDepth links instead of following the whole chain.
  EXPECT_EQ(static_cast<int>(node.log.size()), kMaxEventDepth);
  // Later sends still flow.
  node.log.clear();
  VRField::sendEvent(chain[0], 2.0L);
  // A new stamp reaches the same depth again, so the depth count does not stay used up after the
  // cut.
  EXPECT_EQ(static_cast<int>(node.log.size()), kMaxEventDepth);
}

}  // namespace
