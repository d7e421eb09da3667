# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH_DIR=... -DCXX_COMPILER=... -DDOC_DIR=... -P InstalledTests.cmake
#
# Installs the library's build BUILD_DIR into a scratch prefix of its own,
# checks that the documentation the headers name is there, builds the
# project SOURCE_DIR against that installation and runs its tests. Each run
# has its own scratch directory, so that runs at the same time do not meet.
string(RANDOM LENGTH 16 token)
set(scratch ${SCRATCH_DIR}/installed-${token})
set(prefix ${scratch}/prefix)

function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        file(REMOVE_RECURSE ${scratch})
        string(REPLACE ";" " " line "${ARGN}")
        message(FATAL_ERROR "${line}: ${status}\n${output}")
    endif()
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file README.md docs/guide.md docs/building.md docs/versions.md examples/CMakeLists.txt examples/main.cpp)
    if(NOT EXISTS ${prefix}/${DOC_DIR}/${file})
        file(REMOVE_RECURSE ${scratch})
        message(FATAL_ERROR "not installed: ${DOC_DIR}/${file}")
    endif()
endforeach()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${scratch}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
step(${CMAKE_COMMAND} --build ${scratch}/build)
foreach(program iceforward_routed_tests iceforward_routed_tests++11)
    step(${scratch}/build/${program})
endforeach()
file(REMOVE_RECURSE ${scratch})
