// Umbrella header: everything a host needs.
#pragma once

#include "quorvane/error.h"
#include "quorvane/result.h"
#include "quorvane/raw_value.h"
#include "quorvane/qor_constants.h"
