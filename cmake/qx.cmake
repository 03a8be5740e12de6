# Helpers shared by every library of the tree.
#
# qx_write_file(<path> <content>)
#
# Writes a file that the build reads (a version script, a generated source)
# only when its content changes: each configure would otherwise make
# everything that depends on it stale.
function(qx_write_file path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# qx_library(<name>
#   SOURCES <files...>
#   [INCLUDE <public include dirs...>]      default: include
#   [USES <other system libraries...>]      their headers only, never linked
#   [LIBS <outside libraries...>]           linked into both forms
#   [LINK_OPTIONS <options for the shared library...>]
#   [PLUGIN])                               loaded by the manager: -Bsymbolic
#
# Makes <name>_static, the internal static library that unit tests link, and
# <name>, the shared library lib<name>.so.  The shared library is built from
# the whole static library; no library of the system lists another one as
# NEEDED, so calls into other system libraries stay undefined and resolve
# against what the host process has loaded.
function(qx_library name)
  cmake_parse_arguments(Q "PLUGIN" "" "SOURCES;INCLUDE;USES;LIBS;LINK_OPTIONS" ${ARGN})
  if(NOT Q_INCLUDE)
    set(Q_INCLUDE include)
  endif()
  add_library(${name}_static STATIC ${Q_SOURCES})
  foreach(inc IN LISTS Q_INCLUDE)
    target_include_directories(${name}_static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${inc})
  endforeach()
  target_include_directories(${name}_static PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(${name}_static PRIVATE QX_BUILDING_LIB)
  target_link_libraries(${name}_static PUBLIC qx_export)
  if(NOT name STREQUAL "qx_common")
    target_link_libraries(${name}_static PRIVATE qx_common)
  endif()
  foreach(dep IN LISTS Q_USES)
    if(NOT DEFINED QX_LIB_DIR_${dep})
      message(FATAL_ERROR "qx_library(${name}): unknown library ${dep}")
    endif()
    target_include_directories(${name}_static PUBLIC ${CMAKE_SOURCE_DIR}/${QX_LIB_DIR_${dep}}/include)
  endforeach()
  if(Q_LIBS)
    target_link_libraries(${name}_static PUBLIC ${Q_LIBS})
  endif()
  target_link_libraries(${name}_static PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/qx_empty.c)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_static>")
  if(Q_PLUGIN)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  endif()
  if(Q_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${Q_LINK_OPTIONS})
  endif()
  # exports.txt lists the library's interface: exactly those symbols are
  # exported, everything else (template instances included) stays local.
  set(exports ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)
  if(EXISTS ${exports})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
    file(STRINGS ${exports} syms REGEX "^[A-Za-z_]")
    list(JOIN syms ";\n    " body)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    qx_write_file(${map} "{\n  global:\n    ${body};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
    set_property(GLOBAL APPEND PROPERTY QX_EXPORT_CHECKS "${name}|${exports}")
  endif()
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
  set_property(GLOBAL APPEND PROPERTY QX_SHARED_LIBS ${name})
endfunction()

find_package(Threads REQUIRED)

# Where each library's public headers live, so a library can use another's
# headers (USES) without linking it; libraries that call each other work too.
set(QX_LIB_DIR_qxhost platform/host)
set(QX_LIB_DIR_relaycast platform/relaycast)
set(QX_LIB_DIR_mi platform/mi)
set(QX_LIB_DIR_qxacodec platform/qxacodec)
set(QX_LIB_DIR_qxmem base/qxmem)
set(QX_LIB_DIR_qorvex base/qorvex)
set(QX_LIB_DIR_loglane base/loglane)
set(QX_LIB_DIR_qxtime base/qxtime)
set(QX_LIB_DIR_other base/other)
set(QX_LIB_DIR_qxcurl base/qxcurl)
set(QX_LIB_DIR_feedbay feedbay)
set(QX_LIB_DIR_onvifravlon onvif)
set(QX_LIB_DIR_voxlane voxlane)
set(QX_LIB_DIR_qxravlon qxravlon)
set(QX_LIB_DIR_qxravlon_push push)
set(QX_LIB_DIR_avplane avplane)
set(QX_LIB_DIR_qxencrypt security/qxencrypt)
set(QX_LIB_DIR_qxsecu security/qxsecu)
set(QX_LIB_DIR_panelbus bridges/panelbus)
set(QX_LIB_DIR_cgishim bridges/cgishim)

# Links a test or benchmark program with the internal static libraries of
# the base group and of `libs` (those that exist), as one group since some of
# them call each other, and gives it their headers, internal ones included.
set(QX_STATIC_BASE qxhost qxmem qorvex loglane qxtime other qxcurl panelbus)
function(qx_link_statics target)
  set(statics "")
  foreach(lib IN LISTS QX_STATIC_BASE ARGN)
    if(TARGET ${lib}_static)
      list(APPEND statics ${lib}_static)
    endif()
  endforeach()
  # The plug-ins' kit calls the host too, so it sits inside the group.
  if(TARGET qx_plugkit)
    list(APPEND statics qx_plugkit)
  endif()
  list(REMOVE_DUPLICATES statics)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${statics}>")
  foreach(lib IN LISTS statics)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()
