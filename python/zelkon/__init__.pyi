import numpy as np
import numpy.typing as npt

ArrayLike = npt.ArrayLike
F64 = npt.NDArray[np.float64]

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

def cam_tran(R: ArrayLike, t: ArrayLike, f: float, width: float, height: float,
             cx: float | None = None, cy: float | None = None) -> RenderingMatrices: ...
def composite_p(K: ArrayLike, R: ArrayLike, t: ArrayLike) -> F64: ...
def decomposite_p(P: ArrayLike) -> ProjectionFactors: ...
def add_trans_to_cam(R: ArrayLike, t: ArrayLike, s: float, R2: ArrayLike, t2: ArrayLike) -> Pose: ...

def dlt(world_points: ArrayLike, image_points: ArrayLike) -> F64: ...
def dlt_inplace(u: F64, v: F64, X: F64, Y: F64, Z: F64) -> F64: ...
def refine_projection(P: ArrayLike, world_points: ArrayLike, image_points: ArrayLike, f: float) -> F64: ...
def pano_refine_projection(P: ArrayLike, world_points: ArrayLike, bearings: ArrayLike) -> F64: ...
def refine_pose(P: ArrayLike, world_points: ArrayLike, image_points: ArrayLike, f: float) -> F64: ...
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

class RansacPose:
    success: bool
    R: F64
    C: F64
    quaternion: F64
    inliers: npt.NDArray[np.bool_]
    num_inliers: int

def ransac_p3p(points: ArrayLike, rays: ArrayLike, threshold: float = 0.002, confidence: float = 0.99,
               max_iterations: int = 1000) -> RansacPose: ...
