// The name of the serial queue MediaUtils runs video exports on, one after the other (each already
// uses every core); media_utils_video.cpp owns it. Tests that wait for an export drain it by this
// name.
#pragma once

namespace quorvane {

inline constexpr char kMediaExportQueue[] = "mediaExportQueue";

}  // namespace quorvane
