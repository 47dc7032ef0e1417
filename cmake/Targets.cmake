# Helpers that keep the per-folder build rules in one place.

# orvex_glob_sources(<var> <folder>...): the .cpp units of the given folders.
function(orvex_glob_sources var)
    set(result)
    foreach(folder IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND result ${found})
    endforeach()
    set(${var} ${result} PARENT_SCOPE)
endfunction()

# orvex_glob_sources_recursive(<var> <folder>): the .cpp units of the folder and of every folder below it
# (the SDK keeps one folder per area).
function(orvex_glob_sources_recursive var folder)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# orvex_public_headers(<target> <folder>): gives the target an include root of its own that holds only
# include/<folder>, so that its sources and its users see that layer's public headers and no other
# layer's. The root is a folder of the build holding one link; the headers stay where they are.
# Layers reach the layers below them only through target_link_libraries, so a wrong-way include does
# not compile.
function(orvex_public_headers target folder)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
    if(NOT IS_SYMLINK ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# orvex_add_gtest(<name> <sources>...): one GoogleTest program, run by ctest (under Wine when cross-built).
function(orvex_add_gtest name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE orvexLumoLib OrvexMox orvex::thirdparty orvex::platform
                                          GTest::gmock GTest::gtest_main orvex_test_checks)
    # Unit tests reach the internal headers of the layers they test.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/mox/private
                                               ${PROJECT_SOURCE_DIR}/src/lumoLibraryProcess)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 240)
endfunction()

# orvex_add_sharded_test(<name> <shards> <timeout>): runs the GoogleTest program <name> as <shards> ctest
# tests, each with every <shards>-th test of it, so that a long program of independent end-to-end tests
# runs beside itself rather than holding up the whole run alone. A fresh build has no record of the
# tests' times: the cost makes ctest start these first.
function(orvex_add_sharded_test name shards timeout)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        add_test(NAME ${name}_${index} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name}_${index} PROPERTIES
            TIMEOUT ${timeout}
            COST 100
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

# Every folder below tests/ is one test program, unless it has a CMakeLists.txt of its own.
function(orvex_add_test_folders root)
    file(GLOB entries LIST_DIRECTORIES true ${root}/*)
    foreach(entry IN LISTS entries)
        if(NOT IS_DIRECTORY ${entry})
            continue()
        endif()
        get_filename_component(leaf ${entry} NAME)
        if(EXISTS ${entry}/CMakeLists.txt)
            add_subdirectory(${entry} ${CMAKE_BINARY_DIR}/tests/${leaf})
        else()
            file(GLOB sources CONFIGURE_DEPENDS ${entry}/*.cpp)
            if(sources)
                orvex_add_gtest(test_${leaf} ${sources})
            endif()
        endif()
    endforeach()
endfunction()

# Every .cpp below bench/ is one benchmark program; benchmarks never run in the test command.
function(orvex_add_benchmarks root)
    file(GLOB sources CONFIGURE_DEPENDS ${root}/*.cpp)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        add_executable(bench_${stem} ${source})
        target_compile_options(bench_${stem} PRIVATE -O2)
        target_link_libraries(bench_${stem} PRIVATE orvexLumoLib OrvexMox orvex::thirdparty orvex::platform
                                                    benchmark::benchmark)
        # Benchmarks measure internal units too.
        target_include_directories(bench_${stem} PRIVATE ${PROJECT_SOURCE_DIR}/mox/private
                                                         ${PROJECT_SOURCE_DIR}/src/lumoLibraryProcess)
    endforeach()
endfunction()
