# The library's layers and the folders of src/ that belong to each: the one table to edit when a
# folder is added. Layers are listed lowest first. Code of a layer may include the headers of its
# own layer and of the layers before it, never of a layer after it: every layer is compiled with an
# include root (build/layers/<layer>/) that holds only those folders, so a higher header is not
# found, and scripts/check-layers checks the same rule on the source text (ctest "layers").
# A folder listed here that does not exist yet contributes nothing.
#
# Above xmpp, each feature folder is a layer of its own (docs/ARCHITECTURE.md draws the map):
# account (the REST client), media (transfers), contacts, messaging (the send and receive engine),
# groups (whose events write notification messages through messaging), history, chat (the chat
# facade over all of them), then the call side, push and backup above the chat facade.
# The call side is four layers of its own, its floors (docs/calls.md): calls_state (a call's state
# and the call vocabulary), calls_system (the device's call screen, audio, call history, VoIP, and
# the signalling client), calls_media (the media-server client and channel, tracks, capture) and
# calls_control (the call manager and the call service, which orchestrate the floors below).
# A folder may be a sub-folder (calls/state): its layer's include root then holds a folder calls/
# with a link to each visible sub-folder.
set(QOR_LAYERS platform model codec core storage net xmpp
               account media contacts messaging groups history chat
               calls_state calls_system calls_media calls_control push backup)

# folder        layer
set(QOR_LAYER_FOLDERS
  platform      platform
  model         model
  codec         codec
  rtc           codec
  phone         codec
  text          codec
  core          core
  database      storage
  net           net
  xmpp          xmpp
  account       account
  media         media
  contacts      contacts
  messaging     messaging
  groups        groups
  history       history
  chat          chat
  calls/state   calls_state
  calls/system  calls_system
  calls/signalling calls_system
  calls/media   calls_media
  calls/control calls_control
  push          push
  backup        backup
)

# With QOR_UNITY_BUILD each layer is compiled in batches of its sources (CMake's unity build, 8 a
# batch), so that the headers a batch shares are parsed and their templates compiled once. Two
# sources of a batch share one translation unit: file-local names of one layer must not clash.
# These sources define file-local names that another source of their layer defines too; each is
# compiled alone.
set(QOR_UNITY_ALONE
  account/rest_answer.cpp account/web_logins_manager.cpp backup/backup_message_manager.cpp
  calls/state/media_call_model.cpp calls/state/call_modes.cpp calls/control/call_manager_in_call.cpp
  calls/media/websocket_channel_connection.cpp
  calls/signalling/signal_server_manager.cpp calls/system/audio_manager.cpp
  calls/system/notification_common_handler.cpp chat/chat_connection.cpp chat/chat_notifications.cpp
  chat/chat_replays.cpp chat/chat_sent_status.cpp core/qor_utils_phone.cpp
  groups/group_member_events.cpp history/recent_page_store.cpp media/qor_uploader.cpp
  messaging/message_handler_save.cpp messaging/qor_messenger_queries.cpp
  messaging/qor_messenger_receipts.cpp messaging/qor_messenger_receive.cpp
  messaging/qor_messenger_transfer.cpp platform/local_notification_presenter.cpp
  platform/module_location.cpp push/notification_message_support.cpp rtc/rtc_engine_loader.cpp
  calls/system/audio_manager_routes.cpp calls/system/voip_manager_push.cpp chat/chat_unread.cpp
  messaging/unread_separator.cpp
)
# These keep types of their anonymous namespace in the members of a class their header declares,
# which GCC accepts only in the source that is the translation unit itself: each is compiled alone.
list(APPEND QOR_UNITY_ALONE net/socketio.cpp net/websocket.cpp platform/path_monitor.cpp)
# The WebSocket streams (plain and TLS, Boost.Beast) are the library's costliest source to compile:
# a sanitized debug build compiles it unoptimised, about a third of its time at -O1 under ASan with
# the fuzzer's coverage (the tests send few frames: their speed does not show).
if(QOR_SANITIZE)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/net/websocket.cpp PROPERTIES
                              COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0>)
endif()

# Folders built into a shared object of the library instead of the archive, each with the layer
# whose folders it may include: the media codec, which the archive opens on first use
# (src/codec/media_codec_loader.h) so that a host never links the image and video libraries, its
# video half, which the media codec opens on the first video (src/codec/video_codec.h), and
# the call media engine on GStreamer (src/rtc/rtc_engine_loader.h), opened at the first call's
# media so that a chat-only host never loads GStreamer, and the phone numbers on libphonenumber
# (src/phone/phone_numbers_loader.h), opened on the first number so that a host start never maps
# libphonenumber, protobuf and Abseil, and the Unicode text on ICU (src/text/unicode_library_loader.h),
# opened on the first text that needs it so that a host start never maps ICU. No folder of the
# archive sees a module folder.
# folder        layer
set(QOR_MODULE_FOLDERS
  mediacodec    codec
  mediavideo    codec
  rtcengine     codec
  phoneformat   codec
  textformat    codec
)

# Makes <dir> an include root that holds a link to each src/<folder> of <folders> (a sub-folder's
# link sits in a real folder of its parent's name).
function(qor_link_folders dir folders)
  file(MAKE_DIRECTORY ${dir})
  foreach(folder IN LISTS folders)
    set(link ${dir}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    if(IS_SYMLINK ${parent})
      file(REMOVE ${parent})
    endif()
    file(MAKE_DIRECTORY ${parent})
    set(points_to "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} points_to)
    endif()
    if(NOT points_to STREQUAL "${PROJECT_SOURCE_DIR}/src/${folder}")
      file(REMOVE ${link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${link} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# qor_folder_of(<path> <folders> <out>): the folder of <folders> that holds <path> (relative to
# src/): its sub-folder when one is listed (calls/media), else its top folder; "" when none is.
function(qor_folder_of path folders out)
  string(REGEX MATCH "^[^/]+/[^/]+" two "${path}")
  string(REGEX REPLACE "/.*" "" one "${path}")
  set(found "")
  if(two AND two IN_LIST folders)
    set(found ${two})
  elseif(one IN_LIST folders)
    set(found ${one})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qor_add_layers(<archive>): one OBJECT library qor_layer_<layer> per layer that has sources, each
# linking the layer below it (and so all lower layers), and their objects put into <archive>.
function(qor_add_layers archive)
  set(root ${PROJECT_BINARY_DIR}/layers)
  set(visible "")
  set(previous "")
  foreach(layer IN LISTS QOR_LAYERS)
    # The folders of this layer, then the include root with every folder visible to it.
    set(folders "")
    set(pairs ${QOR_LAYER_FOLDERS})
    while(pairs)
      list(POP_FRONT pairs folder folder_layer)
      if(NOT folder_layer IN_LIST QOR_LAYERS)
        message(FATAL_ERROR "cmake/Layers.cmake: folder ${folder} names an unknown layer ${folder_layer}")
      endif()
      if(folder_layer STREQUAL layer)
        list(APPEND folders ${folder})
      endif()
    endwhile()
    list(APPEND visible ${folders})
    set(QOR_VISIBLE_AT_${layer} ${visible} PARENT_SCOPE)
    qor_link_folders(${root}/${layer} "${visible}")

    set(sources "")
    foreach(folder IN LISTS folders)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
      list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
      continue()
    endif()
    set(target qor_layer_${layer})
    add_library(${target} OBJECT ${sources})
    if(QOR_UNITY_BUILD)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
      foreach(source IN LISTS QOR_UNITY_ALONE)
        set_source_files_properties(${PROJECT_SOURCE_DIR}/src/${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endforeach()
    endif()
    target_include_directories(${target}
      PUBLIC ${PROJECT_SOURCE_DIR}/include
      PRIVATE ${root}/${layer})
    target_link_libraries(${target} PRIVATE qor_deps)
    if(QOR_BUILD_FUZZ)
      # The fuzz targets link these objects (qor_link_layers_up_to); a program without libFuzzer
      # gets the coverage callbacks' empty defaults from the sanitizer runtime.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(previous)
      target_link_libraries(${target} PRIVATE ${previous})
    endif()
    target_sources(${archive} PRIVATE $<TARGET_OBJECTS:${target}>)
    # The links check ranks every layer, the call side's floors each on its own.
    set_property(GLOBAL APPEND PROPERTY QOR_LAYER_OBJECTS "${layer}=$<TARGET_OBJECTS:${target}>")
    set_property(GLOBAL APPEND PROPERTY QOR_LAYER_TARGETS ${layer} ${target})
    set(previous ${target})
  endforeach()

  # Every .cpp below src/ must belong to a listed folder.
  set(listed "")
  set(pairs ${QOR_LAYER_FOLDERS} ${QOR_MODULE_FOLDERS})
  while(pairs)
    list(POP_FRONT pairs folder folder_layer)
    list(APPEND listed ${folder})
  endwhile()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.cpp)
  foreach(source IN LISTS all)
    qor_folder_of(${source} "${listed}" folder)
    if(NOT folder)
      get_filename_component(folder ${source} DIRECTORY)
      message(FATAL_ERROR "src/${folder}/ has no layer: add it to cmake/Layers.cmake")
    endif()
  endforeach()
endfunction()

# qor_add_module(<target> <folder> [<interface version>]): the shared library <target> made of
# src/<folder>/ (a folder of QOR_MODULE_FOLDERS), compiled with an include root that holds its own
# folder and those its layer sees. With an interface version: that is its VERSION and SOVERSION
# (the file name its loader asks for), it exports only what its sources mark visible (its
# factory), and, without sanitizers, every symbol it uses must resolve when it is linked (a
# sanitized object leaves the sanitizer's symbols to the program's runtime: clang links none into
# shared objects), whether the sanitizers come from QOR_SANITIZE or the flags (the fuzz build).
# Call after qor_add_layers.
function(qor_add_module target folder)
  set(pairs ${QOR_MODULE_FOLDERS})
  set(layer "")
  while(pairs)
    list(POP_FRONT pairs f l)
    if(f STREQUAL folder)
      set(layer ${l})
    endif()
  endwhile()
  if(NOT layer)
    message(FATAL_ERROR "cmake/Layers.cmake: ${folder} is not a module folder")
  endif()
  set(dir ${PROJECT_BINARY_DIR}/layers/module_${folder})
  qor_link_folders(${dir} "${QOR_VISIBLE_AT_${layer}};${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${dir})
  if(ARGC GREATER 2)
    set_target_properties(${target} PROPERTIES VERSION ${ARGV2} SOVERSION ${ARGV2}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(NOT QOR_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# qor_link_layers_up_to(<target> <layer>): <target> (a program of the library's internals, such as
# a fuzz target) is compiled with the include root of <layer> and linked with the objects of
# <layer> and of every layer below it instead of the whole archive, so that building it compiles
# only those layers (scripts/fuzz's own build compiles no other). The layer rule makes the
# objects complete: no layer calls code of a higher one (ctest "layer_links"). Call after
# qor_add_layers.
function(qor_link_layers_up_to target top)
  if(NOT top IN_LIST QOR_LAYERS)
    message(FATAL_ERROR "qor_link_layers_up_to: unknown layer ${top}")
  endif()
  get_property(pairs GLOBAL PROPERTY QOR_LAYER_TARGETS)
  while(pairs)
    list(POP_FRONT pairs layer layer_target)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${layer_target}>)
    if(layer STREQUAL top)
      break()
    endif()
  endwhile()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/layers/${top})
  target_link_libraries(${target} PRIVATE qor_deps Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
