// Growable point sets that keep the centroid of their points.
#include "zelkon/point_set.h"

#include <cstring>
#include <utility>

#include "orientation/horn.h"

namespace Zelkon {

// Grows a point array and keeps its centroid from a running double-precision sum, so updating the
// mean reads the added points alone. Appending updates the sum and centroid before the points are
// stored, and centring then subtracts that centroid from the stored points.
ZPointSet::ZPointSet(bool centred)
    : centred(centred), count(0), sum_{0, 0, 0}, summed_(0) {}

ZPointSet::ZPointSet(std::vector<Point3<float>> points, bool centralize)
    : centred(centralize), count(0), sum_{0, 0, 0}, summed_(0) {
  AddPionts(std::move(points));
  if (centralize) Centralize();
}

int ZPointSet::AddPionts(std::vector<Point3<float>> added) {
  const std::size_t n = added.size();
  if (n > 0) {
    // The kept sum stands only while the members it describes are as it left them.
    const std::size_t k = points.size();
    // Compared as bytes, so a NaN centroid still matches itself. On a mismatch the sum restarts
    // from the mean: 3 points of mean 2 give 6.
    if (summed_ != k || std::memcmp(&summedCentroid_, &centroid, sizeof centroid) != 0)
      detail::weighted_sums(centroid, k, sum_);
    detail::add_point_sums(added.data(), n, sum_);
    summed_ = k + n;
    centroid = detail::mean_of_sums(sum_, summed_);
    summedCentroid_ = centroid;
  }
  if (points.empty())
    points = std::move(added);
  else
    points.insert(points.end(), added.begin(), added.end());
  count += static_cast<std::uint32_t>(n);
  return static_cast<int>(points.size());
}

void ZPointSet::Centralize() {
  detail::centre_points(points.data(), points.size(), centroid);
  centred = true;
}

Point3<float>& ZPointSet::operator[](unsigned int i) {
  if (i < points.size()) return points[i];
  // Reset on every such access, so a value written through an earlier bad index is not read back.
  spare_ = Point3<float>();
  return spare_;
}

const Point3<float>& ZPointSet::operator[](unsigned int i) const {
  static const Point3<float> zero;
  return i < points.size() ? points[i] : zero;
}

}  // namespace Zelkon
