# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# One console case: a test picture of WIDTH x HEIGHT converted with the tool's OPTIONS and
# exported as SOURCE (any name: .c, .s or .S), the example program built on the export and run,
# its frames compared with the converted picture. With LOADER ("TILES MAP PAL", each COPY, LZ77,
# RLE or HUFF) the grit-style loader of gritloader.c is built on the export as well, reading each
# stream that way, and its still screen compared.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/runstep.cmake)

# PICTURE, when given, stands in for the test picture (for trying a photo by hand).
if(PICTURE)
  file(COPY_FILE ${PICTURE} ${WORK}/picture.png)
else()
  run(${FRAME} --pattern ${WIDTH} ${HEIGHT} ${WORK}/picture.png)
endif()
run(${CLI} ${WORK}/picture.png -q ${OPTIONS} --export ${WORK}/${SOURCE} --image ${WORK}/converted.bmp)
run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/build -G ${GENERATOR} -DBG=${WORK}/${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/build)
get_filename_component(rom "${SOURCE}" NAME_WLE)
run(${FRAME} ${WORK}/build/${rom}.gba --compare ${WORK}/converted.bmp --save ${WORK}/frame)

if(LOADER)
  separate_arguments(loads UNIX_COMMAND "${LOADER}")
  list(GET loads 0 tilesLoad)
  list(GET loads 1 mapLoad)
  list(GET loads 2 palLoad)
  set(cpu -mcpu=arm7tdmi -mthumb -mthumb-interwork)
  run(${ARM_GCC} ${cpu} -O2 -std=c11 -ffreestanding -nostdlib -Wall -Wextra -Werror
    -DTILES_LOAD=${tilesLoad} -DMAP_LOAD=${mapLoad} -DPAL_LOAD=${palLoad} -I${WORK}
    -T ${EXAMPLE}/gba.ld ${EXAMPLE}/crt0.s ${LOADER_SOURCE} ${WORK}/${SOURCE} -lgcc
    -o ${WORK}/loader.elf)
  string(REGEX REPLACE "gcc$" "objcopy" objcopy "${ARM_GCC}")
  run(${objcopy} -O binary ${WORK}/loader.elf ${WORK}/loader.gba)
  run(${FRAME} ${WORK}/loader.gba --compare ${WORK}/converted.bmp --still --save ${WORK}/loader)
endif()
