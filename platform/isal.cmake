# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# The PNG short way inflates with ISA-L where the system has it (Debian's libisal-dev), about
# twice as fast as zlib on photos, and with zlib without it. bkw_use_isal(TARGET) links ISA-L to
# a library that holds pngraster.cpp when it is found and BKW_WITH_ISAL is on, and sets
# BKW_ISAL_FOUND in the caller's scope.
option(BKW_WITH_ISAL "Inflate PNG data with ISA-L when it is found" ON)

function(bkw_use_isal target)
  set(BKW_ISAL_FOUND OFF PARENT_SCOPE)
  if(NOT BKW_WITH_ISAL)
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBISAL QUIET IMPORTED_TARGET libisal)
  endif()
  if(NOT LIBISAL_FOUND)
    return()
  endif()
  target_link_libraries(${target} PRIVATE PkgConfig::LIBISAL)
  target_compile_definitions(${target} PRIVATE BKW_HAVE_ISAL)
  set(BKW_ISAL_FOUND ON PARENT_SCOPE)
endfunction()
