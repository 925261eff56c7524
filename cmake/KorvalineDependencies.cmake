# The libraries korvaline builds with, each found by hand or by CMake's own
# module, and named by the Debian package that brings it when it is missing.
# Every library that is missing is gathered first, so that one configure
# step names them all, then the step stops with one message.
#
#   korvaline_find_library(VAR HEADER LIBRARY PACKAGE [SUFFIX dir])
#     sets VAR_INCLUDE_DIR and VAR_LIBRARY, or notes PACKAGE as missing
#   korvaline_need(FOUND PACKAGE WHAT)
#     notes PACKAGE as missing when FOUND is false
#   korvaline_check_dependencies()
#     stops the configure step when anything was noted

set_property(GLOBAL PROPERTY KORVALINE_MISSING_PACKAGES "")
set_property(GLOBAL PROPERTY KORVALINE_MISSING_LINES "")

function(korvaline_need found package what)
  if(NOT found)
    set_property(GLOBAL APPEND PROPERTY KORVALINE_MISSING_PACKAGES ${package})
    set_property(GLOBAL APPEND PROPERTY KORVALINE_MISSING_LINES "  ${what}: Debian package ${package}")
  endif()
endfunction()

function(korvaline_find_library var header library package what)
  cmake_parse_arguments(arg "" "SUFFIX" "" ${ARGN})
  if(arg_SUFFIX)
    find_path(${var}_INCLUDE_DIR ${header} PATH_SUFFIXES ${arg_SUFFIX})
  else()
    find_path(${var}_INCLUDE_DIR ${header})
  endif()
  find_library(${var}_LIBRARY ${library})
  if(${var}_INCLUDE_DIR AND ${var}_LIBRARY)
    set(${var}_FOUND TRUE PARENT_SCOPE)
  else()
    set(${var}_FOUND FALSE PARENT_SCOPE)
    korvaline_need(FALSE ${package} "${what} (${header}, lib${library})")
  endif()
endfunction()

function(korvaline_check_dependencies)
  get_property(packages GLOBAL PROPERTY KORVALINE_MISSING_PACKAGES)
  get_property(lines GLOBAL PROPERTY KORVALINE_MISSING_LINES)
  if(packages)
    list(REMOVE_DUPLICATES packages)
    list(JOIN lines "\n" text)
    list(JOIN packages " " words)
    message(FATAL_ERROR
      "korvaline cannot be built: these libraries are missing\n${text}\n"
      "Install them with\n  apt-get install ${words}\n"
      "or let scripts/install-deps.sh install what a task needs "
      "(make demo and make build do).\n"
      "An optional piece can be left out instead: -DKORVALINE_ISAL=OFF (gzip files "
      "inflated by zlib alone), -DKORVALINE_PLOT=OFF (no korvaline-plot), "
      "-DKORVALINE_TESTS=OFF (no test programs).")
  endif()
endfunction()
