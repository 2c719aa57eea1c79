# Every third-party library the SDK links, gathered in one interface target (qor_deps) so that
# subsystems never edit the build to use one. scripts/bootstrap installs each of them. The
# installed package exports qor_deps as quorvane::dependencies.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvaneDependencies.cmake)

add_library(qor_deps INTERFACE)
target_link_libraries(qor_deps INTERFACE
  OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 nlohmann_json::nlohmann_json Boost::headers
  PkgConfig::QOR_PC Threads::Threads)
set_target_properties(qor_deps PROPERTIES EXPORT_NAME dependencies)

# libphonenumber, linked only by the phone-number object (cmake/PhoneNumbers.cmake), and the
# benchmark that measures it bare. Its headers use protobuf's types, so its users link protobuf
# themselves; libphonenumber ships no pkg-config file.
find_path(QOR_PHONENUMBER_INCLUDE phonenumbers/phonenumberutil.h REQUIRED)
find_library(QOR_PHONENUMBER_LIB phonenumber REQUIRED)
pkg_check_modules(QOR_PHONE_PC REQUIRED IMPORTED_TARGET protobuf)
add_library(qor_phone_deps INTERFACE)
target_link_libraries(qor_phone_deps INTERFACE ${QOR_PHONENUMBER_LIB} PkgConfig::QOR_PHONE_PC Threads::Threads)
target_include_directories(qor_phone_deps SYSTEM INTERFACE ${QOR_PHONENUMBER_INCLUDE})

# The headers of a library the archive is compiled against but does not link (pkg-config result
# <prefix>): its include folders and flags for the library's own build only, never in a host's
# link interface.
function(qor_headers_only prefix)
  if(${prefix}_INCLUDE_DIRS)
    target_include_directories(qor_deps SYSTEM INTERFACE "$<BUILD_INTERFACE:${${prefix}_INCLUDE_DIRS}>")
  endif()
  if(${prefix}_CFLAGS_OTHER)
    target_compile_options(qor_deps INTERFACE "$<BUILD_INTERFACE:${${prefix}_CFLAGS_OTHER}>")
  endif()
endfunction()
# libcurl: the archive opens it with dlopen on the first use of the network layer
# (src/net/curl_library.h) and compiles against its headers alone, so neither the archive's link
# interface nor a host's link line has it. The tests and benchmarks that call libcurl themselves
# link qor_curl_deps.
pkg_check_modules(QOR_CURL_PC REQUIRED IMPORTED_TARGET libcurl)
qor_headers_only(QOR_CURL_PC)
add_library(qor_curl_deps INTERFACE)
target_link_libraries(qor_curl_deps INTERFACE PkgConfig::QOR_CURL_PC)

# ICU, linked only by the Unicode text object (cmake/UnicodeLibrary.cmake) and the tests that set
# ICU's default locale and time zone themselves. The archive compiles against ICU's headers for
# the UTF-8 and UTF-16 macros alone (header-only), so neither its link interface nor a host's link
# line has ICU.
pkg_check_modules(QOR_TEXT_PC REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
qor_headers_only(QOR_TEXT_PC)
add_library(qor_text_deps INTERFACE)
target_link_libraries(qor_text_deps INTERFACE PkgConfig::QOR_TEXT_PC Threads::Threads)

# The image library, linked only by the media codec's shared object, and the video libraries,
# linked only by its video object (cmake/MediaCodec.cmake): neither the archive nor a host links
# them.
pkg_check_modules(QOR_IMAGE_PC REQUIRED IMPORTED_TARGET vips-cpp)
add_library(qor_image_deps INTERFACE)
target_link_libraries(qor_image_deps INTERFACE PkgConfig::QOR_IMAGE_PC Threads::Threads)
pkg_check_modules(QOR_VIDEO_PC REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)
add_library(qor_video_deps INTERFACE)
target_link_libraries(qor_video_deps INTERFACE PkgConfig::QOR_VIDEO_PC Threads::Threads)
# Both, for the test and benchmark programs that make or check their media with these libraries.
add_library(qor_media_deps INTERFACE)
target_link_libraries(qor_media_deps INTERFACE qor_image_deps qor_video_deps)

# GStreamer (webrtcbin and its elements), linked only by the call media engine's shared object
# (cmake/RtcEngine.cmake).
pkg_check_modules(QOR_RTC_PC REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0)
add_library(qor_rtc_deps INTERFACE)
target_link_libraries(qor_rtc_deps INTERFACE PkgConfig::QOR_RTC_PC Threads::Threads)
