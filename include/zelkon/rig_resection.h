#pragma once
// The rig (multi-camera) forms of the resection calls: the generalised three-point pose gp3p
// and the refinement of a rig pose. Include zelkon/generalized_pose.h, which also declares the
// robust rig estimator; this header is the part that the resection layer implements.
//
// A rig is a set of cameras fixed to one body. Its pose is x_rig = R X_world + t, and camera
// c sees a rig-frame point as x_cam = R_c x_rig + t_c (camera_from_rig[c]).

#include "zelkon/camera_model.h"
#include "zelkon/camera_pose.h"
#include "zelkon/export.h"
#include "zelkon/pose_refinement.h"

namespace Zelkon {

// Every rig pose under which world point points[i] lies on the ray origins[i] + s directions[i]
// (rig frame, s > 0), i = 0, 1, 2. Directions may have any finite non-zero length. Writes the
// poses to poses[0 .. count-1] (at most eight, each once, x_rig = R X + t) and returns their
// count; 0 for degenerate input (collinear or coincident world points, a zero direction,
// non-finite values) or when no real pose exists. A central rig (all three origins equal)
// gives the poses of p3p on the directions, moved to the common origin. Every reported pose
// is a rotation (to rounding) that puts each point within 1e-6 rad of its ray, in front of
// its origin. World and rig coordinates may have any size and offset (both are centred and
// scaled by a power of two inside). No heap, no global state, never prints; thread-safe.
// Method: the three distance constraints |(o_i + s_i d_i) - (o_j + s_j d_j)|^2 = |X_i - X_j|^2
// reduced by elimination to an octic in s_1 (see docs/guide/rigs.md), its positive real roots,
// depths polished by Newton's method on the three constraints, the pose in closed form.
ZELKON_API int gp3p(const double origins[3][3], const double directions[3][3],
                    const double points[3][3], CameraPose poses[8]);

// Refinement of a rig pose on n pixels: pixel k (2 doubles) observes world point k (3 doubles)
// through camera camera_index[k] of the rig (0 <= index < num_cameras), whose model is
// cameras[c] and whose placement on the rig is camera_from_rig[c] (x_cam = R_c x_rig + t_c).
// The residual of a point is the pixel its model projects it to minus the observed pixel, and
// the search, the losses, the tolerances and the counting of points that a camera cannot image
// are those of refine_absolute_pose with a CameraModel. rig_pose is the start; on success it
// is replaced by the refined pose (also in the result), else left as it was.
// Refused (success false, message set, rig_pose unchanged): n < 3, a null array, a non-finite
// value, num_cameras < 1, a camera index out of range, an invalid camera model (its error()),
// a camera_from_rig or start rotation that is not a rotation (to 1e-6), options out of range.
ZELKON_API PoseRefinementResult refine_generalized_absolute_pose(
    int n, const double* world_points, const double* pixels, const int* camera_index,
    int num_cameras, const CameraModel* cameras, const CameraPose* camera_from_rig,
    CameraPose& rig_pose, const PoseRefinementOptions& options = PoseRefinementOptions());

}  // namespace Zelkon
