#pragma once
// The data a triangulation's residual routines read. Each refinement builds its own and hands
// it to lmdif_driver, so triangulations on different threads never share one.

#include "zelkon/vec.h"

namespace Zelkon {

struct TriangulationContext {
  // Two views: the normalised points or angle pairs (copies) and the caller's R and t.
  Vec2 first_observation = {0.0, 0.0};
  Vec2 second_observation = {0.0, 0.0};
  const double* first_rotation = nullptr;
  const double* first_translation = nullptr;
  const double* second_rotation = nullptr;
  const double* second_translation = nullptr;

  // Many views: view_count observations, and R (9 doubles) and t (3) per view, contiguous.
  int view_count = 0;
  const Vec2* observations = nullptr;
  const double* rotations = nullptr;
  const double* translations = nullptr;
};

}  // namespace Zelkon
