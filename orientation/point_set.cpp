// Growable point sets with a running centroid.
#include "zelkon/point_set.h"

#include <utility>

#include "orientation/horn.h"

namespace Zelkon {

ZPointSet::ZPointSet(bool centred) : centred(centred), count(0) {}

ZPointSet::ZPointSet(std::vector<Point3<float>> points, bool centralize)
    : centred(centralize), count(0) {
  AddPionts(std::move(points));
  if (centralize) Centralize();
}

int ZPointSet::AddPionts(std::vector<Point3<float>> added) {
  const std::size_t n = added.size();
  centroid = running_centroid(centroid, points.size(), added.data(), added.size());
  if (points.empty())
    points = std::move(added);
  else
    points.insert(points.end(), added.begin(), added.end());
  count += static_cast<std::uint32_t>(n);
  return static_cast<int>(points.size());
}

void ZPointSet::Centralize() {
  centre_points(points.data(), points.size(), centroid);
  centred = true;
}

Point3<float>& ZPointSet::operator[](unsigned int i) {
  if (i < points.size()) return points[i];
  spare_ = Point3<float>();
  return spare_;
}

const Point3<float>& ZPointSet::operator[](unsigned int i) const {
  static const Point3<float> zero;
  return i < points.size() ? points[i] : zero;
}

}  // namespace Zelkon
