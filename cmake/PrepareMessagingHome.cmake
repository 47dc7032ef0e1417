# Prepares a messaging home whose end-point registry names the library process as end point "LIBS",
# keeping its data in a folder of its own. Run it with cmake -P:
#
#   cmake -DMESSAGING_HOME=<folder> -DDATA_FOLDER=<folder> [-DLOG_FILE=<file>] [-DREQUEST_LOG=<file>]
#         [-DPROGRAM=<library process>] [-DARGUMENTS=<more;arguments>] -P PrepareMessagingHome.cmake
#
# PROGRAM defaults to the library process installed beside this package. A host then runs with the
# environment variable CORVID_MESSAGING_HOME naming MESSAGING_HOME; the messaging launches the library
# process the first time the host's SDK needs it. For the windows package run on another system
# (under Wine), every path is written as Windows sees it there (Z: is the machine's root).

set(windowsPackage "@ORVEX_PREPARE_HOME_WINDOWS_PACKAGE@")
set(programFromScript "@ORVEX_PREPARE_HOME_PROGRAM@")

foreach(required IN ITEMS MESSAGING_HOME DATA_FOLDER)
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
        message(FATAL_ERROR "PrepareMessagingHome: give -D${required}=<folder>; see the top of this script")
    endif()
endforeach()
if(NOT PROGRAM)
    get_filename_component(PROGRAM "${CMAKE_CURRENT_LIST_DIR}/${programFromScript}" ABSOLUTE)
endif()
if(NOT EXISTS "${PROGRAM}")
    message(FATAL_ERROR "PrepareMessagingHome: no library process at ${PROGRAM}; install the \"standins\" "
                        "component of the package, or give -DPROGRAM=<its path>")
endif()

# A path as the library process and the messaging see it.
function(wirePath out path)
    get_filename_component(path "${path}" ABSOLUTE)
    if(windowsPackage AND NOT CMAKE_HOST_WIN32)
        set(path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
function(jsonPath out path)
    wirePath(path "${path}")
    jsonString(text "${path}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(jsonString out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

jsonPath(program "${PROGRAM}")
jsonPath(data "${DATA_FOLDER}")
set(arguments "\"--data\", ${data}")
if(LOG_FILE)
    jsonPath(log "${LOG_FILE}")
    string(APPEND arguments ", \"--log-file\", ${log}")
endif()
if(REQUEST_LOG)
    jsonPath(requests "${REQUEST_LOG}")
    string(APPEND arguments ", \"--request-log\", ${requests}")
endif()
foreach(argument IN LISTS ARGUMENTS)
    jsonString(text "${argument}")
    string(APPEND arguments ", ${text}")
endforeach()

file(MAKE_DIRECTORY "${MESSAGING_HOME}" "${DATA_FOLDER}")
if(NOT CMAKE_HOST_WIN32)
    # The messaging home holds the broker's secret: it is the user's own.
    file(CHMOD "${MESSAGING_HOME}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
file(WRITE "${MESSAGING_HOME}/endpoints.json"
     "{\n  \"LIBS\": {\n    \"program\": ${program},\n    \"arguments\": [${arguments}]\n  }\n}\n")
wirePath(home "${MESSAGING_HOME}")
message(STATUS "The messaging home ${MESSAGING_HOME} names the library process ${PROGRAM}; run the host with "
               "CORVID_MESSAGING_HOME=${home}")
