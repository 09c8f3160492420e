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
