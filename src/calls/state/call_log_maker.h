// CallLogMaker: the key that makes CallLog values (quorvane/call_records.h). Only library code
// sees its definition, so a host cannot make a CallLog: the call-history code makes them from the
// stored call-log rows. Header only.
#pragma once

#include "quorvane/call_records.h"

namespace quorvane {

struct CallLogMaker {};

}  // namespace quorvane
