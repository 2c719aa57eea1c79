/*
 * Converts CallModes to and from raw text, with one table serving both directions.
 */
#include "calls/state/call_modes.h"

#include "model/text_enum_table.h"

namespace quorvane {
namespace {

constexpr std::array<model::TextCase<CallModes>, 2> kCallModes{{
    {CallModes::Incoming, "Incoming", ""},
    {CallModes::Outgoing, "Outgoing", ""},
}};

}  // namespace

QOR_TEXT_ENUM(CallModes, kCallModes)

}  // namespace quorvane
