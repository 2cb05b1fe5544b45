# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# One console case: a test picture of WIDTH x HEIGHT converted with OPTIONS, exported, the
# example program built on it and run, its frames compared with the converted picture.
# --affine, --flat and --compress KIND choose the export's mode, map layout and compression; the
# other options go to the tool.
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

set(toolOptions ${OPTIONS})
list(REMOVE_ITEM toolOptions --affine --flat)
set(standinOptions)
if(--affine IN_LIST OPTIONS)
  list(APPEND toolOptions --mode affine)
  list(APPEND standinOptions --affine)
endif()
if(--flat IN_LIST OPTIONS)
  list(APPEND standinOptions --flat)
endif()
list(FIND toolOptions --compress at)
if(at GREATER_EQUAL 0)
  list(REMOVE_AT toolOptions ${at})
  list(GET toolOptions ${at} kind)
  list(REMOVE_AT toolOptions ${at})
  list(APPEND standinOptions --${kind})
endif()

run(${FRAME} --pattern ${WIDTH} ${HEIGHT} ${WORK}/picture.png)
run(${CLI} ${WORK}/picture.png -q ${toolOptions} --tileset ${WORK}/raw.tiles.bin --map ${WORK}/raw.map.bin
    --palette ${WORK}/raw.pal.bin --image ${WORK}/converted.bmp)
run(${STANDIN} ${WORK}/raw.tiles.bin ${WORK}/raw.map.bin ${WORK}/raw.pal.bin ${WORK}/bg.c ${standinOptions})
run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/build -G ${GENERATOR} -DBG=${WORK}/bg.c)
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${FRAME} ${WORK}/build/bg.gba --compare ${WORK}/converted.bmp --save ${WORK}/frame)
