#pragma once
// ZAbsOrien: the similarity transform target ~ scale * rotation * source + translation
// between two 3-D point sets of the same size, pair by pair (closed-form unit quaternion:
// the eigenvector of Horn's symmetric 4x4 matrix for its largest eigenvalue).
//
//   Zelkon::ZAbsOrien orient;                       // withScale = true
//   if (orient.DoAbsOrien(Zelkon::ZPointSet(from, false), Zelkon::ZPointSet(to, false)))
//     orient.Dump(std::cout);                        // scale, rotation, translation, rms
//
// Conventions: `rotation` is row-major and turns v into q v q* for q = `quaternion`
// (w, x, y, z); it is the transpose of what Quat2Matrix gives for the same four numbers,
// so Matrix2Quat(rotation) is the conjugate of `quaternion` up to sign. The overall sign of
// `quaternion` is the eigen-solver's. An object is used by one thread at a time; distinct
// objects are independent.
//
// Coordinates far from the origin (real-world grids, 1e5 m and beyond) lose digits in the
// single-precision points and centroid: use absolute_orientation
// (zelkon/absolute_orientation.h), which works in double precision throughout.

#include <iosfwd>
#include <vector>

#include "zelkon/export.h"
#include "zelkon/point_set.h"
#include "zelkon/vec.h"

namespace Zelkon {

class ZELKON_API ZAbsOrien {
 public:
  // Until the first successful DoAbsOrien the results hold the identity transform
  // (scale 1, identity rotation and quaternion (1, 0, 0, 0), zero translation, rms 0).
  explicit ZAbsOrien(bool withScale = true);

  // Estimates the transform from `first` to `second`. Sets whose `centred` flag is false are
  // centred on their centroid; flagged sets are used as they are, and their `centroid`
  // members still give the translation. Returns false, leaving every member as it was, when
  // the sets are empty or their sizes differ, when the eigen-decomposition yields no usable
  // eigenvector (a NaN or infinite coordinate), or when withScale and the scale is undefined
  // (every point of a set at its centroid, as with one pair or all points equal). Beyond
  // that no minimum number of pairs is checked: with one pair `rms` is undefined, and
  // degenerate sets (collinear, all equal) give whatever rotation the eigen-solver picks
  // for the largest eigenvalue.
  bool DoAbsOrien(ZPointSet first, ZPointSet second);

  // Six lines, each ended by std::endl, numbers in the stream's current format: scale; the
  // three rows of rotation and then translation, each number followed by one space; rms.
  void Dump(std::ostream& os) const;

  bool withScale;          // estimate the scale; fixed by the constructor
  double scale;            // 1.0 unless withScale
  double rotation[3][3];   // row-major, computed from quaternion
  double translation[3];
  double quaternion[4];    // unit, (w, x, y, z)
  ZPointSet source;        // the first set of the last estimation, centred
  ZPointSet target;        // the second set, centred
  double M[4][4];          // Horn's symmetric matrix
  std::vector<Vec3> residuals;  // target - (scale * rotation * source + translation), per pair
  double residualSum;           // sum of the squared residual lengths
  double rms;                   // sqrt(residualSum / (n - 1))

 protected:
  void GenerateM();    // M from source and target
  // quaternion and rotation from M; false, changing neither, when the eigen-solver gives
  // no real eigenvalue or a non-finite eigenvector.
  bool CalRotation();
  void CalScale();     // scale = sum(b.b) / sum(b.(R a)) over the centred pairs
  void CalTranslation();  // translation = centroid(target) - scale * R * centroid(source)
  double Residual();   // residuals, residualSum and rms; returns rms
};

}  // namespace Zelkon
