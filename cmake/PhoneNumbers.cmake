# The phone numbers: a shared object of ours, libquorvane_phone.so.<interface version>, built from
# src/phoneformat/, the only part of the library that links libphonenumber (and, through it,
# protobuf and Abseil). The archive opens it with dlopen the first time a number is handled
# (src/phone/phone_numbers_loader.h); a host never links it, and a host start never maps those
# libraries. Its SOVERSION is kPhoneNumbersAbiVersion of src/phone/phone_numbers.h. Built like the
# media codec (cmake/MediaCodec.cmake), whose run path to the build folder finds it too.
include(GNUInstallDirs)

qor_add_module(quorvane_phone phoneformat 1)
target_link_libraries(quorvane_phone PRIVATE qor_phone_deps)

add_dependencies(quorvane quorvane_phone)
target_compile_definitions(qor_layer_codec PRIVATE QOR_PHONE_NUMBERS_INSTALL_DIR="${CMAKE_INSTALL_FULL_LIBDIR}")
