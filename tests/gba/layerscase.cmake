# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# Two backgrounds on the console at once (tests/gba/layers.c): KIND "one" converts two pictures
# in one job and exports them together (8-bit, one tileset, one palette, two maps); KIND "two"
# converts each alone in a 4-bit mode, the front one at palette bank 8 and tile 512. The frames
# are compared with the converted pictures composed as the console composes them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/runstep.cmake)

run(${FRAME} --holes 240 160 ${WORK}/front.png 000000 0)
run(${FRAME} --holes 240 160 ${WORK}/back.png 000000 17)
if(KIND STREQUAL "one")
  run(${CLI} ${WORK}/front.png ${WORK}/back.png -q --tiles 400 --background 000000
      -o ${WORK}/level --export ${WORK}/level.c)
  set(sources ${WORK}/level.c)
  set(defines -include ${WORK}/level.h -DBPP=8
      -DFRONT_TILES=levelTiles -DFRONT_MAP=levelMap_front -DFRONT_PAL=levelPal
      -DBACK_TILES=levelTiles -DBACK_MAP=levelMap_back -DBACK_PAL=levelPal
      -DFRONT_TILE_OFFSET=0 -DBACK_TILE_OFFSET=0 -DFRONT_PAL_BANK=0 -DBACK_PAL_BANK=0)
  set(bpp 8)
  set(frontImage ${WORK}/level.front.bmp)
  set(backImage ${WORK}/level.back.bmp)
else()
  run(${CLI} ${WORK}/back.png -q --mode 4bit-fast --colors 6 --tiles 500
      --export ${WORK}/back.c --image ${WORK}/back.bmp)
  run(${CLI} ${WORK}/front.png -q --mode 4bit-fast --colors 6 --tiles 500 --palette-base 8
      --tile-offset 512 --export ${WORK}/front.c --image ${WORK}/front.bmp)
  file(READ ${WORK}/front.h frontHeader)
  if(NOT frontHeader MATCHES "FRONT_PAL_BANK +8 ")
    message(FATAL_ERROR "front.h does not say that its palette starts at bank 8:\n${frontHeader}")
  endif()
  set(sources ${WORK}/back.c ${WORK}/front.c)
  set(defines -include ${WORK}/back.h -include ${WORK}/front.h -DBPP=4
      -DFRONT_TILES=frontTiles -DFRONT_MAP=frontMap -DFRONT_PAL=frontPal
      -DBACK_TILES=backTiles -DBACK_MAP=backMap -DBACK_PAL=backPal
      -DFRONT_TILE_OFFSET=512 -DBACK_TILE_OFFSET=0 -DFRONT_PAL_BANK=8 -DBACK_PAL_BANK=0)
  set(bpp 4)
  set(frontImage ${WORK}/front.bmp)
  set(backImage ${WORK}/back.bmp)
endif()
set(cpu -mcpu=arm7tdmi -mthumb -mthumb-interwork)
run(${ARM_GCC} ${cpu} -Os -std=c11 -ffreestanding -nostdlib -Wall -Wextra -Werror ${defines}
    -I${WORK} -T ${EXAMPLE}/gba.ld -Wl,--gc-sections ${EXAMPLE}/crt0.s ${SOURCE_DIR}/layers.c
    ${sources} -lgcc -o ${WORK}/layers.elf)
run(${ARM_OBJCOPY} -O binary ${WORK}/layers.elf ${WORK}/layers.gba)
run(${FRAME} ${WORK}/layers.gba --layers ${bpp} ${frontImage} ${backImage} --save ${WORK}/frame)
