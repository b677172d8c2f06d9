/*
 * Tests the name helpers under the VRML 1.0 reader. It checks the byte hash of symbol text and the
 * interning of QvSymbol, where equal text gives one shared entry. It also checks the integer-keyed
 * QvDictionary, which replaces on re-entry and keeps its entries while growing. Last, it checks
 * QvPointerList's capacity doubling and its removal by index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrml1/qvbase.h"

namespace {

TEST(Vrml1Names, HashMixesBytesAtWrappingShifts) {
  // The empty string hashes to 0, the same hash the default QvSymbol's entry carries further down.
  EXPECT_EQ(symbolHash(""), 0u);
  EXPECT_EQ(symbolHash("abc"), 98337u);
  // The sixth byte is shifted by 1: the shift wraps from 25 to 1.
  std::uint32_t a = 97;
  // The first five bytes land at shifts 0, 5, 10, 15 and 20, and the expected value XORs those
  // five terms with the shifted sixth byte.
  EXPECT_EQ(symbolHash("aaaaab"), a ^ (a << 5) ^ (a << 10) ^ (a << 15) ^ (a << 20) ^ (98u << 1));
  EXPECT_EQ(symbolHash("\xff"), 255u);  // bytes are unsigned
}

TEST(Vrml1Names, InterningGivesOneEntryPerExactText) {
  // A C string and a std::string of the same text intern to one symbol, while a difference in case
  // alone gives a different symbol.
  EXPECT_EQ(QvSymbol("Cube"), QvSymbol(std::string("Cube")));
  EXPECT_NE(QvSymbol("Cube"), QvSymbol("cube"));
  // The default symbol and the interned empty text are the same entry, and both report empty.
  EXPECT_EQ(QvSymbol(""), QvSymbol());
  EXPECT_TRUE(QvSymbol().isEmpty());
  EXPECT_EQ(QvSymbol().entry()->hash, 0u);

  // Names longer than a string chunk are kept whole.
  std::string huge(40000, 'n');
  // At 40,000 bytes the name must still round-trip byte for byte and equal a second interning of
  // the same text.
  QvSymbol big(huge);
  EXPECT_EQ(big, QvSymbol(huge));
  EXPECT_EQ(std::string(big.getString()), huge);
  // A short name interned after the oversized one must still be stored correctly.
  EXPECT_EQ(std::string(QvSymbol("after").getString()), "after");
}

TEST(Vrml1Names, DictionaryEnterReplacesAndFindsByKey) {
  QvDictionary d(7);
  int one = 1, two = 2;
  void* v = nullptr;
  EXPECT_FALSE(d.find(3, v));
  // enter returns true for a new key and false when it replaces an existing value. So the call on
  // the line after the next swaps &one for &two under key 3, without touching key 10 in the same
  // bucket.
  EXPECT_TRUE(d.enter(3, &one));
  EXPECT_TRUE(d.enter(10, &two));  // same bucket as 3
  EXPECT_FALSE(d.enter(3, &two));
  ASSERT_TRUE(d.find(3, v));
  EXPECT_EQ(v, &two);
  ASSERT_TRUE(d.find(10, v));
  EXPECT_EQ(v, &two);
  d.clear();
  EXPECT_FALSE(d.find(10, v));
}

TEST(Vrml1Names, DictionaryKeepsItsEntriesWhileItWidens) {
  QvDictionary d(3);
  std::vector<int> values(5000);
  // The keys 0, 7, 14 and so on up to 34993 force the table to widen from 3 buckets. Every entry
  // must still be found afterward.
  for (std::uint32_t k = 0; k < values.size(); ++k) EXPECT_TRUE(d.enter(k * 7, &values[k]));
  EXPECT_GT(d.bucketCount(), 3);
  for (std::uint32_t k = 0; k < values.size(); ++k) {
    void* v = nullptr;
    ASSERT_TRUE(d.find(k * 7, v)) << k;
    EXPECT_EQ(v, &values[k]);
  }
  // Re-entering a key after growth still reports a replacement rather than a new entry.
  EXPECT_FALSE(d.enter(21, &values[0]));
  void* v = nullptr;
  ASSERT_TRUE(d.find(21, v));
  EXPECT_EQ(v, &values[0]);
  // clear empties the table but leaves it usable, as the enter on the last line shows.
  d.clear();
  EXPECT_FALSE(d.find(21, v));
  EXPECT_TRUE(d.enter(21, &values[1]));
}

TEST(Vrml1Names, PointerListGrowsByDoublingAndShiftsOnRemove) {
  QvPointerList list;
  int items[9];
  for (int i = 0; i < 9; ++i) {
    list.append(&items[i]);
    // Capacity starts at 4 and doubles when full: appends 1 to 4 keep 4, appends 5 to 8 give 8,
    // and the ninth gives 16.
    EXPECT_EQ(list.capacity(), i < 4 ? 4 : i < 8 ? 8 : 16);
  }
  // Removing index 0 shifts the rest down by one, so items[1] becomes first and items[8] moves
  // from index 8 to 7.
  list.remove(0);
  EXPECT_EQ(list.getLength(), 8);
  EXPECT_EQ(list[0], &items[1]);
  EXPECT_EQ(list.find(&items[8]), 7);
  // find returns -1 for a pointer that is no longer in the list.
  EXPECT_EQ(list.find(&items[0]), -1);
}

}  // namespace
