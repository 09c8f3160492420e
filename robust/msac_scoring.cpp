#include "robust/msac_scoring.h"

#include <limits>

#include "numeric/simd.h"

namespace Zelkon {
namespace detail {

// The 32-byte vectors below pass between inlined helpers of this file only: the ABI note
// about returning them without AVX does not concern any interface.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef Double4 Doubles;
typedef Mask4 Flags;

// Must stay a multiple of 4: the inner loop steps by 4, and each block has to begin where the
// previous one ended.
constexpr int kBlock = 32;  // points between the early-exit checks

// Copying bytes accepts a pointer with ordinary double alignment, where a cast to Doubles* would
// demand 32 bytes. Four doubles must be readable at p.
inline Doubles load(const double* p) {
  Doubles v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline double lane_sum(const Doubles& v) { return (v[0] + v[1]) + (v[2] + v[3]); }
inline int lane_count(const Flags& f) { return static_cast<int>(-(f[0] + f[1] + f[2] + f[3])); }

struct Pose4 {
  double r[3][3], t[3];
};

// x = R X + t in four lanes, summed in the order of camera_point (geometry/pose_transform.h).
// The lanes come by reference: GCC notes an ABI change for 32-byte vectors passed by value
// without AVX, and the pragma above does not silence that note.
__attribute__((always_inline)) inline void transform4(const Pose4& p, const Doubles& X,
                                                      const Doubles& Y, const Doubles& Z,
                                                      Doubles* x, Doubles* y, Doubles* z) {
  *x = p.r[0][0] * X + p.r[0][1] * Y + p.r[0][2] * Z + p.t[0];
  *y = p.r[1][0] * X + p.r[1][1] * Y + p.r[1][2] * Z + p.t[1];
  *z = p.r[2][0] * X + p.r[2][1] * Y + p.r[2][2] * Z + p.t[2];
}

Pose4 pose4(const CameraPose& pose) {
  Pose4 p;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) p.r[i][k] = pose.R[i][k];
    p.t[i] = pose.t[i];
  }
  return p;
}

// MSAC over the point columns, four lanes at a time, with an early exit once the cost reaches
// bound. squared_error gives each lane's squared error, infinity for a point behind the camera.
template <class SquaredError>
__attribute__((always_inline)) inline double msac_lanes(const CameraPose& pose,
                                                        const PointColumns& d, double t2,
                                                        double bound, int* count,
                                                        const SquaredError& squared_error) {
  const Pose4 p = pose4(pose);
  Doubles cost = {0, 0, 0, 0};
  Flags inliers = {0, 0, 0, 0};
  for (long long base = 0; base < d.padded; base += kBlock) {
    const long long end = base + kBlock < d.padded ? base + kBlock : d.padded;
    for (long long k = base; k < end; k += 4) {
      Doubles x, y, z;
      transform4(p, load(d.X + k), load(d.Y + k), load(d.Z + k), &x, &y, &z);
      const Doubles e = squared_error(k, x, y, z);
      const Flags in = e < t2;
      inliers += in;  // -1 per inlier
      cost += in ? e : t2;
    }
    const double total = lane_sum(cost);
    if (total >= bound) {
      *count = lane_count(inliers);
      return total;
    }
  }
  *count = lane_count(inliers);
  return lane_sum(cost);
}

// Squared pixel error of the projection.
struct PinholeLanes {
  const PinholeAdapter& cam;
  const PointColumns& d;
  __attribute__((always_inline)) Doubles operator()(long long k, const Doubles& x,
                                                    const Doubles& y, const Doubles& z) const {
    const Doubles iz = 1.0 / z;
    const Doubles du = cam.fx * x * iz + cam.cx - load(d.a + k);
    const Doubles dv = cam.fy * y * iz + cam.cy - load(d.b + k);
    const Doubles e = du * du + dv * dv;
    const Flags front = z > 0.0;
    return front ? e : std::numeric_limits<double>::infinity();
  }
};

// Squared tangent of the angle between the bearing and the camera-frame point.
struct BearingLanes {
  const PointColumns& d;
  __attribute__((always_inline)) Doubles operator()(long long k, const Doubles& x,
                                                    const Doubles& y, const Doubles& z) const {
    const Doubles b0 = load(d.a + k), b1 = load(d.b + k), b2 = load(d.c + k);
    const Doubles c = b0 * x + b1 * y + b2 * z;
    const Doubles s0 = b1 * z - b2 * y;
    const Doubles s1 = b2 * x - b0 * z;
    const Doubles s2 = b0 * y - b1 * x;
    const Doubles e = (s0 * s0 + s1 * s1 + s2 * s2) / (c * c);
    const Flags front = c > 0.0;
    return front ? e : std::numeric_limits<double>::infinity();
  }
};

__attribute__((always_inline)) inline double pinhole_lanes(const CameraPose& pose,
                                                           const PinholeAdapter& cam,
                                                           const PointColumns& d, double t2,
                                                           double bound, int* count) {
  return msac_lanes(pose, d, t2, bound, count, PinholeLanes{cam, d});
}

__attribute__((always_inline)) inline double bearing_lanes(const CameraPose& pose,
                                                           const PointColumns& d, double t2,
                                                           double bound, int* count) {
  return msac_lanes(pose, d, t2, bound, count, BearingLanes{d});
}

double pinhole_baseline(const CameraPose& pose, const PinholeAdapter& cam,
                        const PointColumns& d, double t2, double bound, int* count) {
  return pinhole_lanes(pose, cam, d, t2, bound, count);
}
double bearing_baseline(const CameraPose& pose, const PointColumns& d, double t2, double bound,
                        int* count) {
  return bearing_lanes(pose, d, t2, bound, count);
}

using PinholeScore = double (*)(const CameraPose&, const PinholeAdapter&,
                                const PointColumns&, double, double, int*);
using BearingScore = double (*)(const CameraPose&, const PointColumns&, double, double, int*);

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 only (no FMA): the same operations, so the same bits as the baseline.
__attribute__((target("avx2"))) double pinhole_avx2(const CameraPose& pose,
                                                    const PinholeAdapter& cam,
                                                    const PointColumns& d, double t2,
                                                    double bound, int* count) {
  return pinhole_lanes(pose, cam, d, t2, bound, count);
}
__attribute__((target("avx2"))) double bearing_avx2(const CameraPose& pose,
                                                    const PointColumns& d, double t2,
                                                    double bound, int* count) {
  return bearing_lanes(pose, d, t2, bound, count);
}
PinholeScore pick_pinhole() {
  return __builtin_cpu_supports("avx2") ? pinhole_avx2 : pinhole_baseline;
}
BearingScore pick_bearing() {
  return __builtin_cpu_supports("avx2") ? bearing_avx2 : bearing_baseline;
}
#else
PinholeScore pick_pinhole() { return pinhole_baseline; }
BearingScore pick_bearing() { return bearing_baseline; }
#endif

}  // namespace

double msac_pinhole(const CameraPose& pose, const PinholeAdapter& camera,
                    const PointColumns& points, double threshold2, double bound, int* count) {
  // Chosen once for the processor; the initialisation is safe for concurrent callers.
  static const PinholeScore score = pick_pinhole();
  return score(pose, camera, points, threshold2, bound, count);
}

double msac_bearings(const CameraPose& pose, const PointColumns& points, double threshold2,
                     double bound, int* count) {
  // Separate from the pointer in msac_pinhole, and set on the first bearing call.
  static const BearingScore score = pick_bearing();
  return score(pose, points, threshold2, bound, count);
}

}  // namespace detail
}  // namespace Zelkon
