// The most heap the program held through operator new since a mark: the
// test binary that links heap_peak.cpp counts every operator new and delete.
#pragma once
#include <cstddef>

namespace qmtest {

// Starts a new count from what is held now.
void markHeap();
// The most held above the mark since it was set.
std::size_t heapPeakSinceMark();
// What is held now above the mark (none when less is held than then).
std::size_t heapHeldSinceMark();

}  // namespace qmtest
