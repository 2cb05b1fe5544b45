# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# One console case: a test picture of WIDTH x HEIGHT converted with the tool's OPTIONS and
# exported as SOURCE (bg.c or bg.s), the example program built on the export and run, its frames
# compared with the converted picture.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "${line}\nexited with ${status}\n${out}${err}")
  endif()
  message("${out}")
endfunction()

# Until the tool exports by itself, the stand-in writes the export from the raw files.
set(toolOptions ${OPTIONS})
set(standinOptions)
if("affine" IN_LIST OPTIONS)
  list(APPEND standinOptions --affine)
endif()
foreach(option --map-layout --compress --tile-offset)
  list(FIND toolOptions ${option} at)
  if(at GREATER_EQUAL 0)
    list(REMOVE_AT toolOptions ${at})
    list(GET toolOptions ${at} value)
    list(REMOVE_AT toolOptions ${at})
    if(option STREQUAL --tile-offset)
      list(APPEND standinOptions --tile-offset ${value})
    else()
      list(APPEND standinOptions --${value})
    endif()
  endif()
endforeach()

run(${FRAME} --pattern ${WIDTH} ${HEIGHT} ${WORK}/picture.png)
run(${CLI} ${WORK}/picture.png -q ${toolOptions} --tileset ${WORK}/raw.tiles.bin --map ${WORK}/raw.map.bin
    --palette ${WORK}/raw.pal.bin --image ${WORK}/converted.bmp)
run(${STANDIN} ${WORK}/raw.tiles.bin ${WORK}/raw.map.bin ${WORK}/raw.pal.bin ${WORK}/${SOURCE} ${standinOptions})
run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/build -G ${GENERATOR} -DBG=${WORK}/${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${FRAME} ${WORK}/build/bg.gba --compare ${WORK}/converted.bmp --save ${WORK}/frame)
