# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# WMF and EMF metafiles are drawn through SVG: libwmf and libemf2svg write it, QtSvg renders it.
# bkw_add_metafile_support(TARGET) adds the metafile readers to a library that holds the picture
# loader when the three are found, and sets BKW_METAFILES_FOUND in the caller's scope. libUEMF's
# record checks (libuemf-dev), where found, keep damaged EMF records away from libemf2svg, which
# does not check them; without them only the records' sizes are checked.
#
# libwmf is linked; libemf2svg and libUEMF are not: the EMF reader opens them by their sonames
# (platform/emfsvg.cpp says why), so that libUEMF's wmf_free() can never take the place of
# libwmf's, whatever the order of a program's libraries.

# The soname of the shared library at path, in out_var (empty when it has none).
function(bkw_library_soname out_var path)
  set(soname "")
  if(CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^ \n]+)")
      set(soname ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out_var} ${soname} PARENT_SCOPE)
endfunction()

function(bkw_add_metafile_support target)
  set(platform_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  find_package(Qt6 QUIET COMPONENTS Svg)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBWMF QUIET IMPORTED_TARGET libwmf)
  endif()
  find_path(EMF2SVG_INCLUDE_DIR emf2svg.h)
  find_library(EMF2SVG_LIBRARY emf2svg)
  if(EMF2SVG_LIBRARY)
    bkw_library_soname(emf2svg_soname ${EMF2SVG_LIBRARY})
  endif()
  if(NOT (TARGET Qt6::Svg AND LIBWMF_FOUND AND EMF2SVG_INCLUDE_DIR AND emf2svg_soname))
    set(BKW_METAFILES_FOUND OFF PARENT_SCOPE)
    return()
  endif()
  target_sources(${target} PRIVATE ${platform_dir}/metafilesvg.h ${platform_dir}/wmfsvg.cpp
                                   ${platform_dir}/emfsvg.cpp)
  target_compile_definitions(${target} PRIVATE BKW_HAVE_METAFILES
                                               BKW_EMF2SVG_LIBRARY="${emf2svg_soname}")
  target_include_directories(${target} PRIVATE ${EMF2SVG_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE Qt6::Svg PkgConfig::LIBWMF ${CMAKE_DL_LIBS})
  find_path(UEMF_INCLUDE_DIR uemf_safe.h)
  find_library(UEMF_LIBRARY uemf)
  if(UEMF_LIBRARY)
    bkw_library_soname(uemf_soname ${UEMF_LIBRARY})
  endif()
  if(UEMF_INCLUDE_DIR AND uemf_soname)
    target_compile_definitions(${target} PRIVATE BKW_HAVE_UEMF_CHECKS
                                                 BKW_UEMF_LIBRARY="${uemf_soname}")
    target_include_directories(${target} PRIVATE ${UEMF_INCLUDE_DIR})
  else()
    message(STATUS "Brickweave: EMF records checked by size only (install libuemf-dev for more)")
  endif()
  set(BKW_METAFILES_FOUND ON PARENT_SCOPE)
endfunction()
