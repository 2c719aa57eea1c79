# The media codec: a shared object of ours, libquorvane_codec.so.<interface version>, built from
# src/mediacodec/, the only part of the library that links libvips. The archive opens it with
# dlopen the first time a picture or video is handled (src/codec/media_codec_loader.h); a host
# never links it. Its SOVERSION is the interface version, kMediaCodecAbiVersion of
# src/codec/media_codec.h (the file name the loader asks for).
#
# Its video half is a second object, libquorvane_video.so.<interface version>, built from
# src/mediavideo/, the only part that links FFmpeg's libraries: the media codec opens it from its
# own folder on the first video (src/mediacodec/video_codec_loader.h), so pictures alone never
# load the video libraries. Its SOVERSION is kVideoCodecAbiVersion of src/codec/video_codec.h.
include(GNUInstallDirs)

qor_add_module(quorvane_codec mediacodec 1)
# The object prints like the rest of the library (its own copy of the debug print) and opens the
# video object like the archive opens it (its own copy of the candidates' opening).
target_sources(quorvane_codec PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/debug_print.cpp
                                      ${PROJECT_SOURCE_DIR}/src/codec/module_candidates.cpp)
target_link_libraries(quorvane_codec PRIVATE qor_image_deps ${CMAKE_DL_LIBS})

qor_add_module(quorvane_video mediavideo 1)
target_sources(quorvane_video PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/debug_print.cpp)
target_link_libraries(quorvane_video PRIVATE qor_video_deps)
add_dependencies(quorvane_codec quorvane_video)

# Building the library builds the object; the loader's last fallback is the library folder the
# package installs into. Programs linked against quorvane get a run path to the object's folder:
# the build tree's while building, the installed library folder through the package.
add_dependencies(quorvane quorvane_codec)
target_compile_definitions(qor_layer_codec PRIVATE QOR_MEDIA_CODEC_INSTALL_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
# The image library's prefix, set in the environment at load (see media_codec_loader.cpp).
target_compile_definitions(qor_layer_codec PRIVATE QOR_IMAGE_LIBRARY_PREFIX="${QOR_IMAGE_PC_PREFIX}")
target_link_libraries(quorvane PUBLIC ${CMAKE_DL_LIBS})
target_link_options(quorvane INTERFACE
  $<BUILD_INTERFACE:-Wl,-rpath,$<TARGET_FILE_DIR:quorvane_codec>>
  $<INSTALL_INTERFACE:-Wl,-rpath,$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>)
