# The third-party libraries the library links, found the same way when it is built
# (cmake/Dependencies.cmake) and when a host finds the installed package (QuorvaneConfig.cmake).
# The pkg-config modules also give the Libs.private line of quorvane.pc. The image and video
# libraries are not here: only the media codec's shared object links them (cmake/MediaCodec.cmake);
# nor is libphonenumber, which only the phone-number object links (cmake/PhoneNumbers.cmake).
# Nor is libcurl: the archive opens it on first use (src/net/curl_library.h) and the build reads
# only its headers (cmake/Dependencies.cmake). Nor is ICU, which only the Unicode text object links
# (cmake/UnicodeLibrary.cmake); the archive reads its header-only UTF-8 and UTF-16 macros.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# Boost.Beast (WebSocket) is header-only; Asio and Beast come with libboost-dev.
find_package(Boost 1.74 REQUIRED)

set(QOR_PKG_MODULES
  libpcre2-8
  libstrophe)
pkg_check_modules(QOR_PC REQUIRED IMPORTED_TARGET ${QOR_PKG_MODULES})
