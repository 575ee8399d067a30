#pragma once
// Helpers shared by the renderer's tests.
#include <cstdio>
#include <string>

#include "log.h"
#include "log_capture.h"
