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
    # A cross build finds packages inside its target's root only; the package's folder is named directly,
    # and the toolchain file is the one the package installed beside its configuration.
    file(GLOB_RECURSE config ${prefix}/*/LumoLibManagerConfig.cmake)
    get_filename_component(packageDir "${config}" DIRECTORY)
    if(NOT EXISTS ${packageDir}/mingw-w64.cmake)
        message(FATAL_ERROR "the package holds no toolchain file in ${packageDir}")
    endif()
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${packageDir}/mingw-w64.cmake -DLumoLibManager_DIR=${packageDir})
else()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${hostBuild})

# The host runs against the installed library process, found through a messaging home that the
# package's own script prepares, and stops it with its own command afterwards.
# Names with a space and quotes, as a user's folders may have (Windows allows no double quote).
set(odd " 'q'")
if(NOT EMULATOR)
    string(APPEND odd "\"")
endif()
set(home "${WORK_DIR}/messaging home${odd}")
set(data "${WORK_DIR}/library data${odd}")
file(GLOB_RECURSE prepare ${prefix}/*/PrepareMessagingHome.cmake)
run(${CMAKE_COMMAND} "-DMESSAGING_HOME=${home}" "-DDATA_FOLDER=${data}"
    -DLOG_FILE=${WORK_DIR}/library-process.log -P ${prepare})
set(homeForHost "${home}")
if(EMULATOR)
    set(homeForHost "Z:${home}") # how the windows build under Wine sees the machine's root
endif()
file(GLOB program ${hostBuild}/my_host ${hostBuild}/my_host.exe)
file(GLOB_RECURSE libraryProcess ${prefix}/*/LumoLibraryProcess ${prefix}/*/LumoLibraryProcess.exe)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "CORVID_MESSAGING_HOME=${homeForHost}"
                        DOVIZOZ_LOG_FILE=${WORK_DIR}/host.log ${EMULATOR} ${program}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(dataForStop "${data}")
if(EMULATOR)
    set(dataForStop "Z:${data}")
endif()
execute_process(COMMAND ${EMULATOR} ${libraryProcess} --stop --data "${dataForStop}" RESULT_VARIABLE stopped)
if(NOT status EQUAL 0 OR NOT stopped EQUAL 0)
    file(READ ${WORK_DIR}/library-process.log libraryLog)
    message(FATAL_ERROR "the outside host failed (${status}) or its library process did not stop (${stopped}):\n"
                        "${out}\n${err}\nlibrary process log:\n${libraryLog}")
endif()
message(STATUS "${out}")
