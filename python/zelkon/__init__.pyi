from typing import Callable, Iterator, Sequence, overload

import numpy as np
import numpy.typing as npt

ArrayLike = npt.ArrayLike
F64 = npt.NDArray[np.float64]

__version__: str

def rodrigues(x: ArrayLike) -> F64:
    """cv2.Rodrigues both ways: an rvec ((3,), (3, 1), (1, 3)) gives R (3, 3); R gives rvec (3,)."""
    ...

class EulerAngles:
    principal: F64
    alternative: F64

def euler_opk_to_matrix(omega: float, phi: float, kappa: float) -> F64: ...
def euler_pok_to_matrix(phi: float, omega: float, kappa: float) -> F64: ...
def matrix_to_euler_opk(R: ArrayLike) -> EulerAngles: ...
def matrix_to_euler_pok(R: ArrayLike) -> EulerAngles: ...
def matrix_to_quat(R: ArrayLike) -> F64: ...
def quat_to_matrix(q: ArrayLike) -> F64: ...

class RenderingMatrices:
    mv: F64
    p: F64

class ProjectionFactors:
    K: F64
    R: F64
    t: F64

class Pose:
    R: F64
    t: F64

class Camera:
    """Camera model: "PINHOLE" (fx, fy, cx, cy), "OPENCV" (fx, fy, cx, cy, k1, k2, p1, p2[, k3])
    or "OPENCV_FISHEYE" (fx, fy, cx, cy, k1, k2, k3, k4), in OpenCV's order."""
    models: tuple[tuple[str, int], ...]
    def __init__(self, model: str, params: ArrayLike | Sequence[float | ArrayLike]) -> None: ...
    @staticmethod
    def from_opencv(K: ArrayLike, dist: ArrayLike | None = None) -> Camera: ...
    @staticmethod
    def from_opencv_fisheye(K: ArrayLike, D: ArrayLike) -> Camera: ...
    @property
    def K(self) -> F64: ...
    @property
    def dist(self) -> F64: ...
    @property
    def model(self) -> str: ...
    @property
    def params(self) -> F64: ...
    @property
    def valid_limit(self) -> float: ...
    def project(self, points: ArrayLike) -> F64: ...
    def unproject(self, pixels: ArrayLike) -> F64: ...

def cam_tran(R: ArrayLike, t: ArrayLike, *, f: float, width: float, height: float,
             cx: float | None = None, cy: float | None = None) -> RenderingMatrices: ...
def composite_p(K: ArrayLike, R: ArrayLike, t: ArrayLike) -> F64: ...
def decomposite_p(P: ArrayLike) -> ProjectionFactors: ...
def add_trans_to_cam(R: ArrayLike, t: ArrayLike, s: float, R2: ArrayLike, t2: ArrayLike) -> Pose: ...

def dlt(world_points: ArrayLike, image_points: ArrayLike) -> F64: ...
def dlt_inplace(u: F64, v: F64, X: F64, Y: F64, Z: F64) -> F64: ...
def refine_projection(P: ArrayLike, world_points: ArrayLike, image_points: ArrayLike, *, f: float) -> F64: ...
def pano_refine_projection(P: ArrayLike, world_points: ArrayLike, bearings: ArrayLike) -> F64: ...
def refine_pose(P: ArrayLike, world_points: ArrayLike, image_points: ArrayLike, *, f: float) -> F64: ...
def pano_refine_pose(P: ArrayLike, world_points: ArrayLike, bearings: ArrayLike) -> F64: ...

class Triangulation:
    point: F64
    error: float

def triangulate(point0: ArrayLike, point1: ArrayLike, K0: ArrayLike, R0: ArrayLike, t0: ArrayLike,
                K1: ArrayLike, R1: ArrayLike, t1: ArrayLike, negative_z: bool = False) -> Triangulation: ...
def triangulate_directions(direction0: ArrayLike, direction1: ArrayLike, R0: ArrayLike, t0: ArrayLike,
                           R1: ArrayLike, t1: ArrayLike) -> Triangulation: ...
def triangulate_n(points: ArrayLike, K: ArrayLike, R: ArrayLike, t: ArrayLike,
                  negative_z: bool = False) -> Triangulation: ...
def triangulate_n_directions(directions: ArrayLike, R: ArrayLike, t: ArrayLike) -> Triangulation: ...

class TriangulationBatch:
    points: F64
    errors: F64
    finite: int
    threads: int
    def __iter__(self) -> Iterator[F64]: ...

@overload
def triangulate_batch(points: ArrayLike, K: ArrayLike, R: ArrayLike, t: ArrayLike, *,
                      threads: int = 1) -> TriangulationBatch: ...
@overload
def triangulate_batch(points: ArrayLike, R: ArrayLike, t: ArrayLike, *,
                      camera: Camera | Sequence[Camera], threads: int = 1) -> TriangulationBatch: ...
def triangulate_batch_directions(directions: ArrayLike, R: ArrayLike, t: ArrayLike, *,
                                 threads: int = 1) -> TriangulationBatch: ...

class AbsoluteOrientation:
    scale: float
    R: F64
    t: F64
    quaternion: F64
    residuals: F64
    rms: float

class P3PSolution:
    R: F64
    C: F64
    distances: F64

def absolute_orientation(source: ArrayLike, target: ArrayLike, with_scale: bool = True) -> AbsoluteOrientation: ...
def p3p_fischler(rays: ArrayLike, points: ArrayLike, tolerance: float = 1e-5) -> list[P3PSolution]: ...
def p3p_grunert(rays: ArrayLike, points: ArrayLike, tolerance: float = 1e-5) -> list[P3PSolution]: ...

class P3PPose:
    R: F64
    t: F64

def p3p(rays: ArrayLike, points: ArrayLike) -> list[P3PPose]: ...

class RansacPose:
    success: bool
    R: F64
    C: F64
    quaternion: F64
    inliers: npt.NDArray[np.bool_]
    num_inliers: int

def ransac_p3p(points: ArrayLike, rays: ArrayLike, threshold: float = 0.002, confidence: float = 0.99,
               max_iterations: int = 1000) -> RansacPose: ...

class AbsolutePoseResult:
    success: bool
    R: F64
    t: F64
    inliers: npt.NDArray[np.bool_]
    inlier_count: int
    iterations: int
    rms: float
    message: str
    covariance: F64

def estimate_absolute_pose(world_points: ArrayLike, image_points: ArrayLike, *, fx: float | None = None,
                           fy: float | None = None, cx: float | None = None, cy: float | None = None,
                           camera: Camera | None = None, max_error: float = 4.0,
                           confidence: float = 0.9999, max_iterations: int = 10000,
                           min_iterations: int = 0, seed: int = 0,
                           refine: bool = True, min_inliers: int = 6) -> AbsolutePoseResult:
    """camera= or all of fx, fy, cx, cy (TypeError for both or neither)."""
def estimate_absolute_pose_bearings(world_points: ArrayLike, bearings: ArrayLike, *, max_error: float,
                                    confidence: float = 0.9999, max_iterations: int = 10000,
                                    min_iterations: int = 0, seed: int = 0,
                                    refine: bool = True, min_inliers: int = 6) -> AbsolutePoseResult: ...
def estimate_absolute_pose_batch(world_points: Sequence[ArrayLike], image_points: Sequence[ArrayLike], *,
                                 fx: float | ArrayLike | None = None, fy: float | ArrayLike | None = None,
                                 cx: float | ArrayLike | None = None, cy: float | ArrayLike | None = None,
                                 camera: Camera | Sequence[Camera] | None = None, threads: int = 1,
                                 max_error: float = 4.0, confidence: float = 0.9999,
                                 max_iterations: int = 10000, min_iterations: int = 0, seed: int = 0,
                                 refine: bool = True, min_inliers: int = 6) -> list[AbsolutePoseResult]:
    """camera= (one Camera, or one per image) or all of fx, fy, cx, cy (TypeError for both or neither)."""
def estimate_absolute_pose_bearings_batch(world_points: Sequence[ArrayLike], bearings: Sequence[ArrayLike], *,
                                          max_error: float, threads: int = 1, confidence: float = 0.9999,
                                          max_iterations: int = 10000, min_iterations: int = 0,
                                          seed: int = 0, refine: bool = True,
                                          min_inliers: int = 6) -> list[AbsolutePoseResult]: ...

def solve_quartic(a: float, b: float, c: float, d: float) -> F64: ...

class ZAbsOrien:
    withScale: bool
    scale: float
    rotation: F64
    translation: F64
    quaternion: F64
    residualSum: float
    rms: float
    def __init__(self, withScale: bool = True) -> None: ...
    def DoAbsOrien(self, first: ArrayLike, second: ArrayLike) -> bool: ...
    def Dump(self) -> str: ...

class ZP3PSolver:
    solutions: F64
    rays: F64
    objectPoints: F64
    def GetRNum(self) -> int: ...
    def GetPHRCHorn(self, i: int) -> tuple[F64, F64] | None: ...
    def GetPHQCHorn(self, i: int) -> tuple[F64, F64, F64] | None: ...
    def GetRCFischler(self, i: int) -> tuple[F64, F64] | None: ...

class ZFischlerSolver(ZP3PSolver):
    def __init__(self, rays: ArrayLike, points: ArrayLike, tolerance: float = 1e-5) -> None: ...
    def Solve(self) -> int: ...

class ZGrunertSolver(ZP3PSolver):
    def __init__(self, rays: ArrayLike, points: ArrayLike, tolerance: float = 1e-5) -> None: ...
    def Solve(self) -> int: ...

class EpnpPose:
    R: F64
    t: F64
    error: float

def epnp(world_points: ArrayLike, image_points: ArrayLike, *, fx: float, fy: float, cx: float, cy: float) -> EpnpPose: ...
def pano_epnp(world_points: ArrayLike, bearings: ArrayLike) -> EpnpPose: ...

class Epnp:
    def __init__(self) -> None: ...
    def set_internal_parameters(self, *, fx: float, fy: float, cx: float, cy: float) -> None: ...
    def set_maximum_number_of_correspondences(self, n: int) -> None: ...
    def reset_correspondences(self) -> None: ...
    def add_correspondence(self, X: float, Y: float, Z: float, u: float, v: float) -> None: ...
    def compute_pose(self) -> EpnpPose: ...

class ZPanoEPnP:
    def __init__(self) -> None: ...
    def set_maximum_number_of_correspondences(self, n: int) -> None: ...
    def reset_correspondences(self) -> None: ...
    def add_correspondence(self, X: float, Y: float, Z: float, bx: float, by: float, bz: float) -> None: ...
    def compute_pose(self) -> EpnpPose: ...

class PoseRefinement:
    R: F64
    t: F64
    iterations: int
    initial_cost: float
    final_cost: float
    rms: float
    unobserved: int

def refine_absolute_pose(world_points: ArrayLike, image_points: ArrayLike, R: ArrayLike, t: ArrayLike, *,
                         fx: float | None = None, fy: float | None = None, cx: float | None = None,
                         cy: float | None = None, camera: Camera | None = None, max_iterations: int = 50,
                         loss: str = "none", loss_scale: float = 1.0, function_tolerance: float = 1e-10,
                         parameter_tolerance: float = 1e-10) -> PoseRefinement: ...
def refine_absolute_pose_bearings(world_points: ArrayLike, bearings: ArrayLike, R: ArrayLike, t: ArrayLike, *,
                                  max_iterations: int = 50, loss: str = "none", loss_scale: float = 1.0,
                                  function_tolerance: float = 1e-10,
                                  parameter_tolerance: float = 1e-10) -> PoseRefinement: ...

class BundleAdjustment:
    cameras: list[Camera]
    R: F64
    t: F64
    points: F64
    iterations: int
    initial_cost: float
    final_cost: float
    initial_rms: float
    final_rms: float

def bundle_adjust(cameras: Camera | Sequence[Camera], image_camera: ArrayLike, R: ArrayLike, t: ArrayLike,
                  points: ArrayLike, observations: ArrayLike, *, loss: str | None = None,
                  loss_scale: float = 1.0, refine_focal: bool = False, refine_principal_point: bool = False,
                  refine_distortion: bool = False, fixed_images: ArrayLike | None = None,
                  fix_scale: bool = True, max_iterations: int = 100, threads: int = 1,
                  function_tolerance: float = 1e-6,
                  progress: bool | Callable[[int, float], object] = False) -> BundleAdjustment: ...

class ColmapModel:
    cameras: list[Camera]
    image_camera: npt.NDArray[np.int64]
    R: F64
    t: F64
    points: F64
    observations: F64
    image_names: list[str]
    image_ids: npt.NDArray[np.int64]
    camera_ids: npt.NDArray[np.int64]
    point_ids: npt.NDArray[np.int64]
    camera_widths: npt.NDArray[np.int64]
    camera_heights: npt.NDArray[np.int64]

    def __init__(self, cameras: Sequence[Camera], image_camera: ArrayLike, R: ArrayLike, t: ArrayLike,
                 points: ArrayLike, observations: ArrayLike, *, image_names: Sequence[str] = ...,
                 image_ids: ArrayLike | None = None, camera_ids: ArrayLike | None = None,
                 point_ids: ArrayLike | None = None, camera_widths: ArrayLike | None = None,
                 camera_heights: ArrayLike | None = None) -> None: ...

def read_colmap_text(folder: str) -> ColmapModel: ...
def write_colmap_text(folder: str, model: ColmapModel) -> None: ...

class RigPose:
    R: F64
    t: F64

def gp3p(origins: ArrayLike, directions: ArrayLike, points: ArrayLike) -> list[RigPose]:
    """Rig rays origins[i] + s directions[i] (rig frame, s > 0) through points[i]; x_rig = R @ X + t."""

class GeneralizedPoseResult:
    success: bool
    R: F64
    t: F64
    inliers: npt.NDArray[np.bool_]
    inlier_count: int
    iterations: int
    rms: float
    covariance: F64
    message: str

class GeneralizedPoseRefinement:
    R: F64
    t: F64
    iterations: int
    initial_cost: float
    final_cost: float
    rms: float
    unobserved: int

def estimate_generalized_absolute_pose(world_points: ArrayLike, pixels: ArrayLike, camera_index: ArrayLike, *,
                                       cameras: Sequence[Camera], camera_from_rig_R: ArrayLike,
                                       camera_from_rig_t: ArrayLike, max_error: float = 4.0,
                                       confidence: float = 0.9999, max_iterations: int = 10000,
                                       min_iterations: int = 0, min_inliers: int = 6, seed: int = 0,
                                       refine: bool = True) -> GeneralizedPoseResult:
    """camera_from_rig_R (m, 3, 3), camera_from_rig_t (m, 3): x_cam = R_c @ x_rig + t_c."""
def refine_generalized_absolute_pose(world_points: ArrayLike, pixels: ArrayLike, camera_index: ArrayLike,
                                     R: ArrayLike, t: ArrayLike, *, cameras: Sequence[Camera],
                                     camera_from_rig_R: ArrayLike, camera_from_rig_t: ArrayLike,
                                     max_iterations: int = 50, loss: str = "none", loss_scale: float = 1.0,
                                     function_tolerance: float = 1e-10,
                                     parameter_tolerance: float = 1e-10) -> GeneralizedPoseRefinement: ...

class RelativePose5pt:
    R: F64
    t: F64

def relative_pose_5pt(b1: ArrayLike, b2: ArrayLike) -> list[RelativePose5pt]: ...

class RelativePoseResult:
    success: bool
    R: F64
    t: F64
    inliers: npt.NDArray[np.bool_]
    inlier_count: int
    iterations: int
    rms: float
    message: str

def estimate_relative_pose(p1: ArrayLike, p2: ArrayLike, *, camera1: Camera, camera2: Camera | None = None,
                           max_error: float = 1.0, confidence: float = 0.9999, max_iterations: int = 10000,
                           min_iterations: int = 0, seed: int = 0, refine: bool = True) -> RelativePoseResult: ...
def estimate_relative_pose_bearings(b1: ArrayLike, b2: ArrayLike, *, max_error: float, confidence: float = 0.9999,
                                    max_iterations: int = 10000, min_iterations: int = 0, seed: int = 0,
                                    refine: bool = True) -> RelativePoseResult: ...

class HomographyResult:
    success: bool
    H: F64
    inliers: npt.NDArray[np.bool_]
    inlier_count: int
    iterations: int
    rms: float
    message: str

class FundamentalResult:
    success: bool
    F: F64
    inliers: npt.NDArray[np.bool_]
    inlier_count: int
    iterations: int
    rms: float
    message: str

class HomographyMotion:
    R: F64
    t: F64
    normal: F64

def estimate_homography(p1: ArrayLike, p2: ArrayLike, *, max_error: float = 1.0, confidence: float = 0.9999,
                        max_iterations: int = 10000, min_iterations: int = 0, seed: int = 0,
                        refine: bool = True) -> HomographyResult: ...
def estimate_fundamental(p1: ArrayLike, p2: ArrayLike, *, max_error: float = 1.0, confidence: float = 0.9999,
                         max_iterations: int = 10000, min_iterations: int = 0, seed: int = 0,
                         refine: bool = True) -> FundamentalResult: ...
def decompose_homography(H: ArrayLike, *, camera1: Camera, camera2: Camera | None = None) -> list[HomographyMotion]: ...

TRIANGULATION_OK: int
TRIANGULATION_TOO_FEW_OBSERVATIONS: int
TRIANGULATION_SMALL_ANGLE: int
TRIANGULATION_BEHIND_CAMERA: int
TRIANGULATION_LARGE_ERROR: int

class TriangulatedObservations:
    points: F64
    flags: npt.NDArray[np.uint8]
    errors: F64
    ok: int
    too_few_observations: int
    small_angle: int
    behind_camera: int
    large_error: int
    unusable_observations: int
    threads: int

def triangulate_observations(cameras: Camera | Sequence[Camera], image_camera: ArrayLike, R: ArrayLike,
                             t: ArrayLike, points: ArrayLike, observations: ArrayLike, *, threads: int = 1,
                             min_angle: float = 0.026179938779914945, max_error: float = 4.0,
                             min_observations: int = 2, refine: bool = True) -> TriangulatedObservations: ...
