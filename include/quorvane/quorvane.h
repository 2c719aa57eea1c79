// Umbrella header: everything a host needs.
#pragma once

#include "quorvane/error.h"
#include "quorvane/result.h"
#include "quorvane/host.h"
#include "quorvane/raw_value.h"
#include "quorvane/qor_constants.h"
#include "quorvane/json_coding.h"
#include "quorvane/message_enums.h"
#include "quorvane/chat_message.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/message_body.h"
#include "quorvane/contact_info.h"
#include "quorvane/qor_log.h"
#include "quorvane/server_chat_records.h"
