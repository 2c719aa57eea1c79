# The call media engine: a shared object of ours, libquorvane_rtc.so.<interface version>, built
# from src/rtcengine/, the only part of the library that links GStreamer. The archive opens it with
# dlopen at the first call's media (src/rtc/rtc_engine_loader.h); a host never links it, and a
# host that only chats never loads it. Its SOVERSION is kRtcEngineAbiVersion of
# src/rtc/rtc_engine.h. Built like the media codec (cmake/MediaCodec.cmake).
include(GNUInstallDirs)

qor_add_module(quorvane_rtc rtcengine 2)
target_sources(quorvane_rtc PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/debug_print.cpp)
target_link_libraries(quorvane_rtc PRIVATE qor_rtc_deps)

add_dependencies(quorvane quorvane_rtc)
target_compile_definitions(qor_layer_codec PRIVATE QOR_RTC_ENGINE_INSTALL_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
