#pragma once
// ZPointSet: a growable set of single-precision 3-D points that keeps the centroid of
// everything added and can shift its points onto that centroid. It is the input of the
// absolute orientation (ZAbsOrien), which reads its members directly. A set is changed by one
// thread at a time; distinct sets are independent.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelkon/export.h"
#include "zelkon/point.h"

namespace Zelkon {

class ZELKON_API ZPointSet {
 public:
  // Empty set with centroid (0, 0, 0). `centred` vouches that points added later are
  // centred already; ZAbsOrien then uses them without shifting.
  explicit ZPointSet(bool centred = false);
  // The set of `points`; centred on their centroid when `centralize` is true.
  ZPointSet(std::vector<Point3<float>> points, bool centralize);

  // Appends the points unchanged (even when `centred` is true), updates the centroid and
  // `count`, and returns the number of stored points. The centroid is the mean of the points
  // held before the call (weighted by their number, the size of `points`, with `centroid`
  // as their mean) and the added ones, from a double-precision sum narrowed to float: the
  // mean to float rounding. A call costs time in proportion to the points it adds. An empty
  // vector leaves `centroid` as it is.
  int AddPionts(std::vector<Point3<float>> points);
  // Subtracts `centroid` from every point and sets `centred`. `centroid` keeps its value, so
  // the set remembers the offset it removed; a second call shifts once more.
  void Centralize();

  // The i-th point. An index at or beyond the end yields a zeroed point that belongs to no
  // set: writes through it change nothing, and the next out-of-range access sees (0, 0, 0)
  // again. The const form returns a read-only zero point and is safe for concurrent readers.
  Point3<float>& operator[](unsigned int i);
  const Point3<float>& operator[](unsigned int i) const;

  std::vector<Point3<float>> points;  // in the order in which they were added
  bool centred;                       // set by the constructors and by Centralize
  std::uint32_t count;                // number of points added; equals points.size()
  Point3<float> centroid;             // mean of all points added, in their given coordinates

 private:
  Point3<float> spare_;  // what an out-of-range operator[] hands out, zeroed on each use
  // The double-precision sum of the given coordinates behind `centroid`: it covers `summed_`
  // points and gave `summedCentroid_`. When a caller has since written `centroid` or
  // `points` directly, AddPionts starts again from `centroid` times the number of points.
  double sum_[3];
  std::size_t summed_;
  Point3<float> summedCentroid_;
};

}  // namespace Zelkon
