# Checks that keep the layers apart: each layer sees only its own headers and the public headers of the
# layers it links, so an include the wrong way does not compile.

# Writes a generated unit only when its text changes, so that a new configure rebuilds nothing.
function(orvex_write_unit path text)
    if(EXISTS ${path})
        file(READ ${path} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${path} "${text}")
endfunction()

# orvex_check_public_headers(<target> <folder>): every header of include/<folder> compiles on its own
# with only what the target's users see; a public header that reaches into internal headers, or into a
# layer above, fails the build.
function(orvex_check_public_headers target folder)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/${folder}/*.h)
    set(units)
    foreach(header IN LISTS headers)
        get_filename_component(stem ${header} NAME_WE)
        set(unit ${CMAKE_BINARY_DIR}/header-checks/${folder}/${stem}.cpp)
        orvex_write_unit(${unit} "#include <${folder}/${stem}.h>\n")
        list(APPEND units ${unit})
    endforeach()
    if(units)
        add_library(${target}_public_headers OBJECT ${units})
        target_link_libraries(${target}_public_headers PRIVATE ${target})
    endif()
endfunction()

# A unit of one include, compiled with what the target's own sources see: its include folders, its
# definitions and what it links.
function(orvex_add_layering_probe name target header)
    set(unit ${CMAKE_BINARY_DIR}/layering-probes/${name}.cpp)
    orvex_write_unit(${unit} "#include \"${header}\"\n")
    set(probe layering_probe_${name})
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${unit})
    target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${probe} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_link_libraries(${probe} PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
endfunction()

# orvex_expect_include_fails(<name> <target> <header>): a test that compiles `#include "<header>"` with
# the include folders the target's own sources see, and passes only when the compiler cannot find it.
# The probe is no part of the normal build; the test builds it.
function(orvex_expect_include_fails name target header)
    orvex_add_layering_probe(${name} ${target} ${header})
    add_test(NAME layering_${name}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layering_probe_${name})
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${header}")
    # gcc: "No such file or directory"; clang: "file not found".
    set_tests_properties(layering_${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${pattern}[^\n]*(No such file|file not found)"
                         RESOURCE_LOCK build-tree TIMEOUT 120)
endfunction()

# orvex_expect_include_builds(<name> <target> <header>): the same probe for an include the right way,
# so that a failing probe above fails for its include and not for its set-up.
function(orvex_expect_include_builds name target header)
    orvex_add_layering_probe(${name} ${target} ${header})
    add_test(NAME layering_${name}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layering_probe_${name})
    set_tests_properties(layering_${name} PROPERTIES RESOURCE_LOCK build-tree TIMEOUT 120)
endfunction()

# The probes name real headers found now, so that they keep probing as files come and go.
function(orvex_first_header var folder)
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(SORT headers)
    list(GET headers 0 first)
    set(${var} ${first} PARENT_SCOPE)
endfunction()

function(orvex_add_layering_checks)
    orvex_check_public_headers(OrvexMox OrvexMox)
    orvex_check_public_headers(orvexLumoLib orvexLumoLib)
    orvex_check_public_headers(lumolibmanager LumoLibManager)
    if(NOT ORVEX_BUILD_TESTS)
        return()
    endif()
    orvex_first_header(sdkInternal src/lumoLibraryProcess)
    orvex_first_header(moxPrivate mox/private)
    # Down the layers: builds.
    orvex_expect_include_builds(sdk_sees_mox orvexLumoLib OrvexMox/Error.h)
    orvex_expect_include_builds(mox_sees_itself OrvexMox OrvexMox/Error.h)
    # Up the layers, or into another layer's internals: fails.
    orvex_expect_include_fails(mox_includes_sdk OrvexMox orvexLumoLib/Error.h)
    orvex_expect_include_fails(mox_includes_sdk_internal OrvexMox ${sdkInternal})
    orvex_expect_include_fails(sdk_includes_mox_private orvexLumoLib ${moxPrivate})
    orvex_expect_include_fails(standin_includes_mox dovizoz OrvexMox/Error.h)
    orvex_expect_include_fails(standin_includes_sdk dovizoz orvexLumoLib/Error.h)
    # The host layer stands on the SDK; nothing below it reaches up into the host layer.
    orvex_expect_include_builds(host_sees_sdk lumolibmanager_objects orvexLumoLib/Manager.h)
    orvex_expect_include_fails(sdk_includes_host orvexLumoLib LumoLibManager/LumoLibManager.h)
    orvex_expect_include_fails(mox_includes_host OrvexMox LumoLibManager/LumoLibManager.h)
    orvex_expect_include_fails(library_process_includes_mox LumoLibraryProcess OrvexMox/Error.h)
endfunction()
