# Chooses the platform units and the system libraries they link.
add_library(orvex_platform INTERFACE)
add_library(orvex::platform ALIAS orvex_platform)

if(WIN32)
    set(ORVEX_PLATFORM win)
    target_compile_definitions(orvex_platform INTERFACE
        UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    target_link_libraries(orvex_platform INTERFACE
        ws2_32 mswsock winhttp bcrypt crypt32 advapi32 shell32 ole32 user32 rpcrt4 shlwapi)
    # One C++ runtime for every module: the runtime DLLs are linked dynamically and copied beside
    # the binaries, so that C++ types can cross DLL boundaries.
    set(ORVEX_MINGW_RUNTIME_DIRS
        /usr/lib/gcc/x86_64-w64-mingw32/12-posix
        /usr/x86_64-w64-mingw32/lib)
    foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        find_file(ORVEX_RUNTIME_${dll} ${dll} PATHS ${ORVEX_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH
                  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        file(COPY ${ORVEX_RUNTIME_${dll}} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endforeach()

    # Tests run under Wine in a private prefix inside the build folder.
    set(ORVEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
    set(ORVEX_PLATFORM posix)
    find_package(Threads REQUIRED)
    target_link_libraries(orvex_platform INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endif()

# Warnings are errors in every build, so a warning is mended where it appears.
option(ORVEX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)
add_compile_options(-Wall -Wextra -Wshadow -Wno-unused-parameter
                    # Designated initialisers may leave members to their defaults.
                    -Wno-missing-field-initializers)
if(ORVEX_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports overlapping copies inside std::string's own inlined code that cannot happen
    # (its bug 105329), in optimised builds of ordinary string concatenation.
    add_compile_options(-Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # RapidJSON's member iterators compare both ways round, which C++20 makes ambiguous and clang reports
    # at each comparison of two iterators.
    add_compile_options(-Wno-ambiguous-reversed-operator)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    # ThreadSanitizer does not model fences; Boost.Asio's handlers use them, which GCC reports at each use.
    # Its instrumentation also hides from GCC's flow analysis values that every path sets, so uninitialised
    # reads it cannot prove stay warnings there; the other builds keep them errors.
    add_compile_options(-Wno-tsan -Wno-error=maybe-uninitialized)
endif()
