#pragma once
// Everything Zelkon exports.

#include "zelkon/export.h"
#include "zelkon/vec.h"
#include "zelkon/point.h"
#include "zelkon/rotation.h"
#include "zelkon/camera.h"
#include "zelkon/camera_transforms.h"
#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"
#include "zelkon/dlt.h"
#include "zelkon/projection_refinement.h"
#include "zelkon/p3p.h"
#include "zelkon/ransac.h"
#include "zelkon/ransac_p3p.h"
#include "zelkon/triangulation.h"
#include "zelkon/point_set.h"
#include "zelkon/abs_orien.h"
