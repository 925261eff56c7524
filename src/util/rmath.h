// The one place that pulls in the standalone R math library.
#pragma once
#ifndef MATHLIB_STANDALONE
#define MATHLIB_STANDALONE
#endif
#include <Rmath.h>
