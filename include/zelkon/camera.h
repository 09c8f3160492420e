#pragma once
// Pinhole camera objects. A ZCVCamera holds an intrinsic matrix K, a rotation R from world to
// camera and a camera centre C, so a world point X has camera coordinates R (X - C), and the
// 3x4 projection P = K R [I, -C]. All matrices are row-major.
//
// Clients meet cameras as results (the pose found by a RANSAC P3P run sits in a ZCVCamera):
// they read the public members, copy cameras, and call GetR and GetC. Everything else is used
// inside the library only and is not exported. A camera is changed by one thread at a time;
// distinct cameras are independent, and const calls may run on several threads at once.
//
// Axis conventions (`type`): the library builds type 0 cameras, whose K has -1 in its last
// entry, so points in front of the camera have negative z; type 2 cameras look along +z.

#include <vector>

#include "zelkon/export.h"
#include "zelkon/point.h"

#ifndef ZELKON_HIDDEN
#if defined(ZELKON_BUILDING_LIBRARY)
#define ZELKON_HIDDEN __attribute__((visibility("hidden")))
#else
#define ZELKON_HIDDEN
#endif
#endif

namespace Zelkon {

// The abstract camera: principal point, projection and axis convention.
class ZELKON_API ZCamera {
 public:
  ZELKON_HIDDEN ZCamera(Point2<float> pp, int type);
  ZCamera(const ZCamera&) = default;
  ZCamera& operator=(const ZCamera&) = default;

  virtual int GetType() const = 0;
  // Recomputes P from the camera's own factors.
  virtual void UpdateP() = 0;
  virtual void GetK(double K[9]) const = 0;
  virtual void GetR(double R[9]) const = 0;
  virtual void GetC(double C[3]) const = 0;
  virtual ~ZCamera();

  Point2<float> pp;  // principal point in image coordinates
  double P[3][4];    // K R [I, -C]; stale after a setter until UpdateP runs
  int type;          // axis convention, 0 or 2
};

class ZELKON_API ZCVCamera : public ZCamera {
 public:
  // K = diag(1, 1, 1) for type 2, diag(-1, -1, 1) otherwise; R = I; C = 0.
  ZELKON_HIDDEN ZCVCamera(Point2<float> pp, int type);
  // Copies K (9 doubles), R (9) and C (3), then computes P.
  ZELKON_HIDDEN ZCVCamera(const double K[9], const double R[9], const double C[3],
                          Point2<float> pp, int type);
  // Copy, assignment and destruction live in the library, so clients that copy cameras
  // never need the class's virtual table themselves.
  ZCVCamera(const ZCVCamera& other);
  ZCVCamera& operator=(const ZCVCamera& other);
  ~ZCVCamera() override;

  ZELKON_HIDDEN int GetType() const override;
  ZELKON_HIDDEN void UpdateP() override;
  ZELKON_HIDDEN void GetK(double K[9]) const override;
  // The rotation from world to camera, row-major.
  void GetR(double R[9]) const override;
  // The camera centre in world coordinates.
  void GetC(double C[3]) const override;

  // The setters leave P stale: call UpdateP before GetP or Project.
  ZELKON_HIDDEN void SetK(const double K[9]);
  ZELKON_HIDDEN void SetR(const double R[9]);
  ZELKON_HIDDEN void SetC(const double C[3]);
  ZELKON_HIDDEN void GetP(double P[12]) const;
  ZELKON_HIDDEN Point2<float> GetPrincipalPoint() const;
  ZELKON_HIDDEN void SetPrincipalPoint(Point2<float> pp);
  // P = [I, 0].
  ZELKON_HIDDEN void ResetP();

  // (u / w, v / w) of P (X, 1) per point, with the stored P.
  ZELKON_HIDDEN std::vector<Point2<float>> Project(const std::vector<Point3<float>>& X) const;
  // Unit directions R (X - C) in the camera frame; a point at C gives NaN components.
  ZELKON_HIDDEN std::vector<Point3<float>> Bearings(const std::vector<Point3<float>>& X) const;
  // The same on n points of 3 doubles each; out receives 3 doubles per point.
  ZELKON_HIDDEN void Bearings(const double* X, double* out, int n) const;
  // The same camera in the other axis convention, with principal point newPP: the focal
  // entries of K and rows 1 and 2 of R change sign, the horizontal principal offset keeps
  // its sign and the vertical one is mirrored; C is kept. The result has type 0.
  ZELKON_HIDDEN ZCVCamera ConvertConvention(Point2<float> newPP) const;

  double K[3][3];
  double R[3][3];
  double C[3];
};

}  // namespace Zelkon
