#pragma once
// Everything Zelkon exports.

#include "zelkon/export.h"
#include "zelkon/vec.h"
#include "zelkon/rotation.h"
