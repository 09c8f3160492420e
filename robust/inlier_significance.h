#pragma once
// Whether an inlier set says more than chance: the distinct inliers among repeated
// correspondences, the chance that one wrong correspondence fits a wrong pose, and the
// binomial tail of that many chance inliers.

namespace Zelkon {
namespace detail {

// The number of distinct inliers among idx[0..m): the smaller of the number of distinct
// world points (3 doubles each in world) and of distinct observations (`stride` doubles
// each in obs), so that a correspondence repeated any number of times counts once. One
// inlier per distinct world point (the first in idx) is written to distinct (room for m);
// *kept gets their count. Equal means equal coordinates (-0 equals 0).
int distinct_inliers(const double* world, const double* obs, int stride, const int* idx,
                     int m, int* distinct, int* kept);

// The chance that an observation unrelated to the pose falls within max_error of where the
// pose predicts it: the disc of radius max_error over the bounding box of the n observed
// pixels (2 doubles each), or the cap of angle max_error over the cone about the mean of the
// n unit bearings (3 doubles each) that holds them all. In (0, 1]; 1 when the pixels or
// bearings leave no room for chance to be told apart.
double pixel_chance(long long n, const double* pixels, double max_error);
double bearing_chance(long long n, const double* unit_bearings, double max_error);

// log of P(X >= k) for X binomial with N trials of probability p (0 when k <= 0).
double log_binomial_tail(long long N, long long k, double p);

}  // namespace detail
}  // namespace Zelkon
