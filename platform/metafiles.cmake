# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# WMF and EMF metafiles are drawn through SVG: libwmf and libemf2svg write it, QtSvg renders it.
# bkw_add_metafile_support(TARGET) adds the metafile readers to a library that holds the picture
# loader when the three are found, and sets BKW_METAFILES_FOUND in the caller's scope. libUEMF's
# record checks (libuemf-dev), where found, keep damaged EMF records away from libemf2svg, which
# does not check them; without them only the records' sizes are checked.
function(bkw_add_metafile_support target)
  set(platform_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  find_package(Qt6 QUIET COMPONENTS Svg)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBWMF QUIET IMPORTED_TARGET libwmf)
  endif()
  find_path(EMF2SVG_INCLUDE_DIR emf2svg.h)
  find_library(EMF2SVG_LIBRARY emf2svg)
  if(NOT (TARGET Qt6::Svg AND LIBWMF_FOUND AND EMF2SVG_INCLUDE_DIR AND EMF2SVG_LIBRARY))
    set(BKW_METAFILES_FOUND OFF PARENT_SCOPE)
    return()
  endif()
  target_sources(${target} PRIVATE ${platform_dir}/metafilesvg.h ${platform_dir}/wmfsvg.cpp
                                   ${platform_dir}/emfsvg.cpp)
  target_compile_definitions(${target} PRIVATE BKW_HAVE_METAFILES)
  target_include_directories(${target} PRIVATE ${EMF2SVG_INCLUDE_DIR})
  target_link_libraries(${target} PRIVATE Qt6::Svg PkgConfig::LIBWMF ${EMF2SVG_LIBRARY})
  find_path(UEMF_INCLUDE_DIR uemf_safe.h)
  find_library(UEMF_LIBRARY uemf)
  if(UEMF_INCLUDE_DIR AND UEMF_LIBRARY)
    target_compile_definitions(${target} PRIVATE BKW_HAVE_UEMF_CHECKS)
    target_include_directories(${target} PRIVATE ${UEMF_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${UEMF_LIBRARY})
  else()
    message(STATUS "Brickweave: EMF records checked by size only (install libuemf-dev for more)")
  endif()
  set(BKW_METAFILES_FOUND ON PARENT_SCOPE)
endfunction()
