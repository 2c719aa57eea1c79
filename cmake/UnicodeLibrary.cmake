# The Unicode text: a shared object of ours, libquorvane_text.so.<interface version>, built from
# src/textformat/, the only part of the library that links ICU. The archive opens it with dlopen
# the first time a text needs the character database or the locale's data
# (src/text/unicode_library_loader.h); a host never links it, and a host start never maps ICU. Its
# SOVERSION is kUnicodeLibraryAbiVersion of src/text/unicode_library.h. Built like the media codec
# (cmake/MediaCodec.cmake), whose run path to the build folder finds it too.
include(GNUInstallDirs)

qor_add_module(quorvane_text textformat 1)
target_link_libraries(quorvane_text PRIVATE qor_text_deps)

add_dependencies(quorvane quorvane_text)
target_compile_definitions(qor_layer_codec PRIVATE QOR_UNICODE_LIBRARY_INSTALL_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
