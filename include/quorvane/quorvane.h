// Umbrella header: everything a host needs.
#pragma once

#include "quorvane/error.h"
#include "quorvane/result.h"
