// The text encodings the library reads and writes files in.
#pragma once

namespace quorvane {

enum class TextEncoding { utf8 };

}  // namespace quorvane
