// JSON values handed to the host inside a ResultDict (quorvane/result.h): an object is an AnyDict,
// an array an AnyList, a text std::string, an integer std::int64_t, another number double,
// true/false bool, null std::nullptr_t.
#pragma once

#include <any>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

using AnyDict = std::map<std::string, std::any>;
using AnyList = std::vector<std::any>;

}  // namespace quorvane
