# Every third-party library the SDK links, gathered in one interface target (qor_deps) so that
# subsystems never edit the build to use one. scripts/bootstrap installs each of them.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# Boost.Beast (WebSocket) is header-only; Asio and Beast come with libboost-dev.
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(QOR_PC REQUIRED IMPORTED_TARGET
  icu-uc icu-i18n
  libstrophe
  libcurl
  vips-cpp
  libavformat libavcodec libswscale libswresample libavutil)

find_library(QOR_PHONENUMBER_LIB phonenumber REQUIRED)
find_path(QOR_PHONENUMBER_INCLUDE phonenumbers/phonenumberutil.h REQUIRED)
# libphonenumber's headers use protobuf types; its users must link protobuf themselves.
pkg_check_modules(QOR_PROTOBUF REQUIRED IMPORTED_TARGET protobuf)

add_library(qor_deps INTERFACE)
target_link_libraries(qor_deps INTERFACE
  OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 nlohmann_json::nlohmann_json Boost::headers
  PkgConfig::QOR_PC ${QOR_PHONENUMBER_LIB} PkgConfig::QOR_PROTOBUF Threads::Threads)
target_include_directories(qor_deps SYSTEM INTERFACE ${QOR_PHONENUMBER_INCLUDE})
