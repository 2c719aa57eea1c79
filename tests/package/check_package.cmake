# The installed package as a host sees it: installs the build into a fresh prefix, then builds the
# host of tests/package/host/ twice and runs it each time: with find_package(Quorvane) and with
# the flags of `pkg-config --cflags` and `pkg-config --libs --static quorvane`. Each host must not
# load the image and video libraries at start (they come only with the media codec), nor
# libphonenumber and the libraries behind it (they come only with the phone-number object), nor
# libcurl (opened at the first network use), nor ICU (it comes only with the Unicode text object),
# and must find the installed codec when it first handles a picture, the installed phone-number
# object when it first formats a number and the installed Unicode text object at its first
# non-ASCII text.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -DEXTRA_FLAGS=<flags>
#         -DCXX=<compiler> -P tests/package/check_package.cmake
# EXTRA_FLAGS are the sanitizer flags the library was built with and CXX the compiler that built
# it: a sanitized archive needs its own compiler's sanitizer runtime.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The host starts without the media stack and the phone-number libraries, then opens the installed
# codec and phone-number object on first use. GCC 12's LeakSanitizer stops with a fatal error at
# exit in a process that opened libraries with thread-local storage (the image libraries,
# protobuf) with dlopen, so those runs of a sanitized host do not check leaks.
function(check_host host root)
  run(ldd ${host})
  if(run_output MATCHES "libvips|libavcodec|libavformat|libquorvane_codec|libquorvane_video")
    message(FATAL_ERROR "${host} loads the media stack at start:\n${run_output}")
  endif()
  if(run_output MATCHES "libphonenumber|libprotobuf|libabsl_|libquorvane_phone")
    message(FATAL_ERROR "${host} loads the phone-number libraries at start:\n${run_output}")
  endif()
  if(run_output MATCHES "libcurl")
    message(FATAL_ERROR "${host} loads libcurl at start:\n${run_output}")
  endif()
  if(run_output MATCHES "libicu|libquorvane_text")
    message(FATAL_ERROR "${host} loads ICU at start:\n${run_output}")
  endif()
  run(${host} ${root})
  set(saved "$ENV{ASAN_OPTIONS}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  run(${host} ${root}-media media)
  if(NOT run_output MATCHES "media codec works")
    message(FATAL_ERROR "${host} did not use the media codec:\n${run_output}")
  endif()
  run(${host} ${root}-phone phone)
  if(NOT run_output MATCHES "phone numbers work")
    message(FATAL_ERROR "${host} did not use the phone-number object:\n${run_output}")
  endif()
  run(${host} ${root}-text text)
  if(NOT run_output MATCHES "unicode text works")
    message(FATAL_ERROR "${host} did not use the Unicode text object:\n${run_output}")
  endif()
  set(ENV{ASAN_OPTIONS} "${saved}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/root)
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The archive calls libcurl only through the functions it looks up when it opens it
# (src/net/curl_library.h), and ICU only through the Unicode text object
# (src/text/unicode_library.h): none of its objects refers to a libcurl or an ICU symbol (ICU's
# carry its major version: "u_charType_72", "icu_72::...", "utf8_prevCharSafeBody_72").
file(GLOB_RECURSE archive ${prefix}/*/libquorvane.a)
run(nm -u ${archive})
if(run_output MATCHES "U curl_")
  string(REGEX MATCHALL "U curl_[A-Za-z_]+" refs "${run_output}")
  message(FATAL_ERROR "libquorvane.a refers to libcurl's symbols: ${refs}")
endif()
set(icu_symbol "U (_Z[A-Za-z0-9_]*icu_[0-9]+[A-Za-z0-9_]*|u[a-z0-9]*_[A-Za-z0-9]+_[0-9]+)\n")
if(run_output MATCHES "${icu_symbol}")
  string(REGEX MATCHALL "${icu_symbol}" refs "${run_output}")
  message(FATAL_ERROR "libquorvane.a refers to ICU's symbols: ${refs}")
endif()
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# find_package(Quorvane)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/host -B ${WORK_DIR}/cmake-host -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
check_host(${WORK_DIR}/cmake-host/host ${WORK_DIR}/root/cmake)

# pkg-config --libs --static quorvane
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/*/quorvane.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags quorvane)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs --static quorvane)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${CXX} -std=c++20 ${extra} ${cflags} ${SOURCE_DIR}/tests/package/host/host.cpp -o ${WORK_DIR}/pc-host ${libs})
check_host(${WORK_DIR}/pc-host ${WORK_DIR}/root/pkg-config)
message(STATUS "The installed package builds and runs a host with CMake and with pkg-config")
