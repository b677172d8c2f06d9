// TimeSensor: activation, fractions over cycles, ending, and events that
// change it while it runs.
#include <cmath>
#include <vector>

#include "sensor_support.h"
#include "vrml2gl/glsensors.h"

namespace {

// One row of runSamples: the step is added to world time, then isActive, fraction_changed and time
// must hold these values; time reads -1 while the sensor has not yet run.
struct Sample {
  double step;  // advance of world time before the check
  bool active;
  float fraction;
  double time;  // the sensor's time field
};

// World time starts at -2; every row advances it and checks the outputs.
void runSamples(const std::string& sensor, const std::vector<Sample>& samples) {
  auto scene = loadSensorWorld("DEF T TimeSensor { " + sensor + " }\n");
  VRNode* t = defNode(*scene, "T");
  ASSERT_NE(t, nullptr);
  // Follows the scene's clock, which starts at -2, only so SCOPED_TRACE can name the time of a
  // failing row.
  double world = -2.0;
  for (const Sample& s : samples) {
    scene->advanceTime(s.step);
    world += s.step;
    SCOPED_TRACE(sensor + " at world time " + std::to_string(world));
    auto* active = fieldOf<SFBool>(t, "isActive");
    auto* fraction = fieldOf<SFFloat>(t, "fraction_changed");
    auto* time = fieldOf<SFTime>(t, "time");
    ASSERT_TRUE(active && fraction && time);
    EXPECT_EQ(active->value, s.active);
    EXPECT_NEAR(fraction->value, s.fraction, 1e-5);
    EXPECT_NEAR(static_cast<double>(time->value), s.time, 1e-9);
  }
}

TEST(TimeSensor, DefaultsRunOneCycleFromTimeZero) {
  runSamples("", {
                     {1.5, false, 0.0f, -1.0},   // -0.5: waits for startTime 0
                     {0.5, true, 0.0f, 0.0},     // 0: starts
                     {0.25, true, 0.25f, 0.25},  // running
                     {0.75, false, 1.0f, 1.0},   // 1: ends with fraction 1
                     {3.0, false, 1.0f, 1.0},    // stays ended
                 });
}

// The cycle runs [0, 2); a tick at 5.5 ends it with time clamped to the cycle's end, 0 + 2, not to
// the tick's time.
TEST(TimeSensor, LateTickEndsAtTheEndOfTheCycle) {
  runSamples("cycleInterval 2", {
                                    {2.5, true, 0.25f, 0.5},
                                    {5.0, false, 1.0f, 2.0},  // 5.5 is past the end: time 2
                                });
}

// A tick landing exactly on a cycle end reports fraction 1, not 0; later ticks take the remainder,
// so 105 - 0 = 105 leaves 1 of a 2-unit cycle, fraction 0.5.
TEST(TimeSensor, LoopingSensorRepeatsItsFraction) {
  runSamples("loop TRUE cycleInterval 2", {
                                              {2.5, true, 0.25f, 0.5},
                                              {1.5, true, 1.0f, 2.0},  // exactly on a boundary
                                              {0.5, true, 0.25f, 2.5},
                                              {2.5, true, 0.5f, 5.0},
                                              {100.0, true, 0.5f, 105.0},
                                          });
}

// With the default cycleInterval 1, the tick at 3.5 passes stopTime 3, so the loop ends and time
// is clamped to 3.
TEST(TimeSensor, StopTimeEndsALoopButOnlyWhenAfterTheStart) {
  runSamples("loop TRUE stopTime 3", {
                                         {2.5, true, 0.5f, 0.5},
                                         {3.0, false, 1.0f, 3.0},  // ends at 3.5, time clamped to 3
                                         {1.0, false, 1.0f, 3.0},
                                     });
  // stopTime at or before startTime is ignored: never stops
  runSamples("loop TRUE startTime 1 stopTime 0.5",
             {{3.5, true, 0.5f, 1.5}, {1000.0, true, 0.5f, 1001.5}});
}

// With startTime 5 and cycleInterval 2 the sensor is inactive at 4, reports (6 - 5) / 2 = 0.5 at 6
// and has ended at 7 = 5 + 2; a sensor whose whole cycle already lies behind the first tick never
// activates.
TEST(TimeSensor, FutureStartWaitsAndPassedCyclesNeverStart) {
  runSamples("startTime 5 cycleInterval 2", {
                                                {6.0, false, 0.0f, -1.0},  // 4
                                                {2.0, true, 0.5f, 6.0},    // 6
                                                {1.0, false, 1.0f, 7.0},   // 7: ends
                                            });
  // the world reaches time 3 only after the one cycle [0, 1) is over
  runSamples("", {{5.0, false, 0.0f, -1.0}});
  // A disabled sensor never starts, even with world time inside its cycle.
  runSamples("enabled FALSE", {{2.5, false, 0.0f, -1.0}});
}

TEST(TimeSensor, CycleTimeMarksEachNewCycle) {
  auto scene = loadSensorWorld("DEF T TimeSensor { loop TRUE cycleInterval 1 }\n");
  VRNode* t = defNode(*scene, "T");
  // The ticks come 0.5 apart and cycleTime is stamped at the first tick; the tick at 1.25 is
  // exactly one cycle after it, not more, so only the tick at 1.75 stamps a new one.
  const double steps[] = {2.25, 0.5, 0.5, 0.5};  // 0.25, 0.75, 1.25, 1.75
  // a new cycleTime only once more than a cycle has passed since the last
  const double cycleTimes[] = {0.25, 0.25, 0.25, 1.75};
  for (int i = 0; i < 4; ++i) {
    scene->advanceTime(steps[i]);
    auto* cycle = fieldOf<SFTime>(t, "cycleTime");
    ASSERT_NE(cycle, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<double>(cycle->value), cycleTimes[i]) << i;
  }
}

// With a zero or negative cycleInterval the sensor never activates and no fraction event is sent,
// so the field keeps a non-NaN value and lastEventTime 0.
TEST(TimeSensor, CycleWithoutLengthSendsNothing) {
  for (const char* interval : {"0", "-1"}) {
    auto scene = loadSensorWorld(std::string("DEF T TimeSensor { loop TRUE cycleInterval ") +
                                 interval + " }\n");
    scene->advanceTime(3.0);
    VRNode* t = defNode(*scene, "T");
    auto* fraction = fieldOf<SFFloat>(t, "fraction_changed");
    ASSERT_NE(fraction, nullptr);
    EXPECT_FALSE(std::isnan(fraction->value)) << interval;
    EXPECT_EQ(fraction->lastEventTime(), 0.0L) << interval;
    EXPECT_FALSE(fieldOf<SFBool>(t, "isActive")->value);
  }
}

// Sends an SFTime or SFBool event to the sensor's field.
template <class F, class V>
void sendTo(VRNode* node, const char* name, V value, long double time) {
  // The field is created when absent, as a route makes its destination; the temporary source of
  // type F carries the value, and receiveEvent applies it at the given time.
  VRField* destination = node->field(name, true);
  ASSERT_NE(destination, nullptr);
  F source;
  source.value = value;
  node->receiveEvent(destination, &source, time);
}

// While a cycle runs, startTime and cycleInterval events are dropped: the fraction at time 2 is (2
// - 0) / 4 = 0.5, which holds only if both old values stayed.
TEST(TimeSensor, RunningCycleKeepsItsStartAndLength) {
  auto scene = loadSensorWorld("DEF T TimeSensor { cycleInterval 4 }\n");
  VRNode* t = defNode(*scene, "T");
  scene->advanceTime(3.0);  // 1: running
  ASSERT_TRUE(fieldOf<SFBool>(t, "isActive")->value);
  sendTo<SFTime>(t, "startTime", 0.5L, 1.1L);
  sendTo<SFTime>(t, "cycleInterval", 1.0L, 1.2L);
  EXPECT_EQ(fieldOf<SFTime>(t, "startTime")->value, 0.0L);
  EXPECT_EQ(fieldOf<SFTime>(t, "cycleInterval")->value, 4.0L);
  scene->advanceTime(1.0);
  EXPECT_NEAR(fieldOf<SFFloat>(t, "fraction_changed")->value, 0.5f, 1e-6);
}

TEST(TimeSensor, StopTimeAlreadyPassedEndsAtOnce) {
  auto scene = loadSensorWorld("DEF T TimeSensor { loop TRUE cycleInterval 4 }\n");
  VRNode* t = defNode(*scene, "T");
  scene->advanceTime(3.0);  // 1
  sendTo<SFTime>(t, "stopTime", -0.5L, 1.2L);  // before startTime: ignored
  EXPECT_TRUE(fieldOf<SFBool>(t, "isActive")->value);
  // This stopTime of 1.0 lies after startTime 0 and has already passed when the event arrives at
  // 1.5, so the cycle ends at once: time is set to 1.0 and fraction_changed to (1 - 0) / 4 = 0.25,
  // sent at 1.5.
  sendTo<SFTime>(t, "stopTime", 1.0L, 1.5L);
  EXPECT_FALSE(fieldOf<SFBool>(t, "isActive")->value);
  EXPECT_EQ(fieldOf<SFTime>(t, "time")->value, 1.0L);
  EXPECT_NEAR(fieldOf<SFFloat>(t, "fraction_changed")->value, 0.25f, 1e-6);
  EXPECT_EQ(fieldOf<SFFloat>(t, "fraction_changed")->lastEventTime(), 1.5L);
}

// Disabling a sensor that is only waiting still sends isActive, fraction_changed and time at the
// event's time; an enabled event equal to the current value is not even recorded.
TEST(TimeSensor, DisablingSendsInactiveAndAFractionEvenWhenIdle) {
  auto scene = loadSensorWorld("DEF T TimeSensor { startTime 10 cycleInterval 4 }\n");
  VRNode* t = defNode(*scene, "T");
  scene->advanceTime(3.0);  // 1: waiting
  sendTo<SFBool>(t, "enabled", true, 1.5L);  // no change: ignored
  EXPECT_EQ(fieldOf<SFBool>(t, "enabled")->lastEventTime(), 0.0L);
  sendTo<SFBool>(t, "enabled", false, 2.0L);
  EXPECT_FALSE(fieldOf<SFBool>(t, "enabled")->value);
  EXPECT_EQ(fieldOf<SFBool>(t, "isActive")->lastEventTime(), 2.0L);
  EXPECT_EQ(fieldOf<SFFloat>(t, "fraction_changed")->lastEventTime(), 2.0L);
  scene->advanceTime(20.0);  // disabled: no further events
  EXPECT_EQ(fieldOf<SFTime>(t, "time")->lastEventTime(), 2.0L);
}

// A user PROTO named TimeSensor whose startTime and cycleInterval are SFFloat gets no behaviour:
// its outputs are never created.
TEST(TimeSensor, WrongFieldTypesOfAUserTypeDoNothing) {
  auto scene = loadSensorWorld(
      "PROTO TimeSensor [ field SFFloat startTime 0 exposedField SFFloat cycleInterval 1 ] { }\n"
      "DEF T TimeSensor { }\n");
  scene->advanceTime(3.0);
  EXPECT_EQ(fieldOf<SFBool>(defNode(*scene, "T"), "isActive"), nullptr);
}

}  // namespace

namespace {

TEST(TimeSensor, OutputMappedIntoAPrototypeWritesTheInstancesOwnField) {
  auto scene = loadSensorWorld(
      "PROTO Blinker [ exposedField SFBool on FALSE ] {\n"
      "  TimeSensor { loop TRUE isActive IS on } }\n"
      "DEF X Blinker { }\n"
      "DEF Y Blinker { }\n");
  VRNode* x = defNode(*scene, "X");
  ASSERT_EQ(scene->worldState()->sensors.size(), 1u);
  // X and Y share the body's one sensor; naming X as the enclosing instance makes the isActive
  // output land in X's own copy of on, leaving Y reading the prototype's FALSE default.
  scene->worldState()->sensors[0]->setEnclosingInstance(x);  // as a render of X does
  scene->advanceTime(3.0);
  auto* own = dynamic_cast<SFBool*>(x->ownField("on"));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->value);
  EXPECT_FALSE(fieldOf<SFBool>(defNode(*scene, "Y"), "on")->value);  // the shared default
}

}  // namespace
