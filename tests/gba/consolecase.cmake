# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# One console case: a test picture of WIDTH x HEIGHT converted with the tool's OPTIONS and
# exported as SOURCE (bg.c or bg.s), the example program built on the export and run, its frames
# compared with the converted picture.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/runstep.cmake)

run(${FRAME} --pattern ${WIDTH} ${HEIGHT} ${WORK}/picture.png)
run(${CLI} ${WORK}/picture.png -q ${OPTIONS} --export ${WORK}/${SOURCE} --image ${WORK}/converted.bmp)
run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/build -G ${GENERATOR} -DBG=${WORK}/${SOURCE})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${FRAME} ${WORK}/build/bg.gba --compare ${WORK}/converted.bmp --save ${WORK}/frame)
