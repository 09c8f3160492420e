#pragma once
// Robust camera resection from many correspondences between object points and the bearing
// rays that observe them: RANSAC over three-point samples, each solved by the Fischler solver
// and turned into poses by absolute orientation, scored by the angle between each observed
// ray and the direction from the hypothesised camera to its object point.
//
//   Zelkon::ZRansacP3P ransac;
//   Zelkon::ZP3PModel result;
//   // points: n * (X, Y, Z) in object coordinates; rays: n * (x, y, z) in the camera frame
//   if (ransac.RunRansac(points, rays, n, &result, 0.002, 0.99, 1000, nullptr) &&
//       ransac.bestInlierCount > 3) {
//     double R[9], C[3];
//     result.camera.GetR(R);  // object to camera: a point X is seen along R (X - C)
//     result.camera.GetC(C);  // camera centre in object coordinates
//     // ransac.inlierMask[k] flags correspondence k as an inlier
//   }
//
// The threshold is an angle in radians (strict comparison). A new ZRansacP3P draws the same
// samples, so it gives the same result on the same data every time. An engine and its result
// model are used by one thread at a time; distinct engines run on any threads at once.

#include <vector>

#include "zelkon/camera.h"
#include "zelkon/export.h"
#include "zelkon/ransac.h"

namespace Zelkon {

// One pose hypothesis: camera.R (object to camera) and camera.C (centre in object
// coordinates), and the same rotation as a unit quaternion (w, x, y, z). Only R and C of the
// camera are set by the estimator; its K keeps the default of type 0 and its projection P
// is not refreshed. A default model holds R = identity, C = 0 and the quaternion (1, 0, 0, 0).
class ZELKON_API ZP3PModel : public ZModel {
 public:
  ZP3PModel();
  ZP3PModel(const ZP3PModel&);
  ZP3PModel& operator=(const ZP3PModel&);
  ~ZP3PModel() override;

  ZCVCamera camera;
  double quaternion[4];
};

// RANSAC P3P: samples of three correspondences (modelPoints 3; first array object points,
// second array rays, three doubles each; rays of any finite non-zero length, scaled to unit
// length in double precision before the single-precision solver sees them). Run it through
// RunRansac; read the pose from the result model, the inliers from inlierMask and their
// number from bestInlierCount (a pose was found when it is above 3).
class ZELKON_API ZRansacP3P : public ZRunsac {
 public:
  ZRansacP3P();
  ZRansacP3P(const ZRansacP3P&);
  ZRansacP3P& operator=(const ZRansacP3P&);
  virtual ~ZRansacP3P();  // safe to destroy through a ZRansacP3P pointer

  // The engine's run (see ZRunsac::RunRansac) with an angular threshold in radians. A
  // threshold of pi/2 or more (or infinite) is refused: false, with nothing changed. Such a
  // threshold accepts points behind the camera, and a threshold in pixels lands there.
  bool RunRansac(double* data1, double* data2, int count, ZModel* model, double threshold,
                 double confidence, int maxIterations, void* userData) override;

 protected:
  // Up to eight poses from the three correspondences of a sample; userData is not used.
  int Estimate(double* sample1, double* sample2, ZModel** models, void* userData) override;
  // errors[k]: the angle in radians between ray k and the direction from the model's camera
  // centre to object point k, in [0, pi]; NaN when point k sits at the centre or ray k has
  // no length. Points and rays far beyond 1e154 or below 1e-145 still get their true angle
  // (vectors whose squared length would overflow or underflow are scaled exactly first);
  // a direction that itself overflows (coordinates near the largest double) gives NaN. An
  // angle below about 2e-8 rad reads as 0, the resolution of acos near 1.
  void ComputeErrors(double* data1, double* data2, ZModel* model,
                     std::vector<double>& errors) override;

 public:
  // The engine's inlier count on the same angular error, computed point by point without an
  // error array; angles far from the threshold are decided on their cosine. Count and mask
  // equal those of thresholding this class's ComputeErrors (a subclass that changes
  // ComputeErrors overrides this as well). Within RunRansac it stops once the hypothesis
  // cannot be accepted (see ZRunsac::CountThatMatters); called directly it counts every point.
  int CountInliers(double* data1, double* data2, ZModel* model, std::vector<bool>& mask,
                   double threshold) override;

 protected:
  void DeleteModel(ZModel* model) override;
  void DeleteModels(ZModel** models) override;
  void GetModel(int i, ZModel* models, ZModel** out) override;
  // Copies camera and quaternion; does nothing when either model is null.
  void CopyModel(ZModel* source, ZModel* destination) override;
};

}  // namespace Zelkon
