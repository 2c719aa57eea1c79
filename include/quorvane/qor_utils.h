// QorUtils: static helpers for JIDs, ids, paths and the application-group container, phone
// numbers and photo albums. A namespace spread over one header per area.
#pragma once
#include "quorvane/qor_utils_jid.h"
#include "quorvane/qor_utils_misc.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_media.h"
#include "quorvane/qor_utils_phone.h"
#include "quorvane/qor_utils_names.h"
