# Installs the build into a fresh prefix, then configures, builds and runs the outside host project
# against the installed package. Run with cmake -P and:
#   BUILD_DIR, WORK_DIR, PROJECT_DIR, GENERATOR; CXX_FLAGS, LINKER_FLAGS (the build's own, so that a
#   sanitizer build links alike); TOOLCHAIN_FILE and EMULATOR for a cross build.

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
    endif()
    message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(hostBuild ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${hostBuild} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
    # A cross build finds packages inside its target's root only; the package's folder is named directly.
    file(GLOB_RECURSE config ${prefix}/*/LumoLibManagerConfig.cmake)
    get_filename_component(packageDir "${config}" DIRECTORY)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DLumoLibManager_DIR=${packageDir})
else()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${hostBuild})

file(GLOB program ${hostBuild}/outside_host ${hostBuild}/outside_host.exe)
run(${EMULATOR} ${program})
