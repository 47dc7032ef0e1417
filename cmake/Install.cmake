# `cmake --install` puts the host layer in place for a host's own CMake project: the library and what it
# loads, its public headers, and the package configuration through which find_package(LumoLibManager)
# gives the target LumoLibManager::lumolibmanager. Two components: "host", the host layer and its package;
# "standins", what a host needs to run on a machine without the platform's own: the core and messaging
# libraries, the messaging broker, the library process, and the script that prepares a messaging home
# naming that library process. A plain install puts both in place.

include(CMakePackageConfigHelpers)

set(ORVEX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/LumoLibManager)
# Where the library and the libraries and programs it loads lie: on Windows beside the host's programs,
# elsewhere beside the library.
if(WIN32)
    set(ORVEX_RUNTIME_DIR ${CMAKE_INSTALL_BINDIR})
else()
    set(ORVEX_RUNTIME_DIR ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS lumolibmanager EXPORT LumoLibManagerTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/LumoLibManager DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT host)

# The core library and the messaging libraries that the host layer loads (in the package as the targets
# the library depends on, not for hosts to use), and the messaging broker, which the messaging library
# starts from its own folder.
install(TARGETS dovizoz CorvidMessage5 CorvidControl EXPORT LumoLibManagerTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT standins
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT standins
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT standins)
install(PROGRAMS $<TARGET_FILE:OrvexIPCBroker> DESTINATION ${ORVEX_RUNTIME_DIR} COMPONENT standins)
# The library process lies beside the broker and the messaging library it loads.
if(NOT WIN32)
    set_target_properties(LumoLibraryProcess PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS LumoLibraryProcess RUNTIME DESTINATION ${ORVEX_RUNTIME_DIR} COMPONENT standins)
set(ORVEX_PREPARE_HOME_WINDOWS_PACKAGE ${WIN32})
file(RELATIVE_PATH ORVEX_PREPARE_HOME_PROGRAM ${CMAKE_INSTALL_PREFIX}/${ORVEX_PACKAGE_DIR}
     ${CMAKE_INSTALL_PREFIX}/${ORVEX_RUNTIME_DIR}/LumoLibraryProcess${CMAKE_EXECUTABLE_SUFFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/PrepareMessagingHome.cmake
               ${CMAKE_BINARY_DIR}/package/PrepareMessagingHome.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/PrepareMessagingHome.cmake DESTINATION ${ORVEX_PACKAGE_DIR}
        COMPONENT standins)
if(WIN32)
    # One C++ runtime for the host and every DLL.
    foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        install(FILES ${ORVEX_RUNTIME_${dll}} DESTINATION ${ORVEX_RUNTIME_DIR} COMPONENT host)
    endforeach()
    # A host project builds with the toolchain that built the package, and needs nothing of this tree.
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake DESTINATION ${ORVEX_PACKAGE_DIR} COMPONENT host)
endif()

install(EXPORT LumoLibManagerTargets NAMESPACE LumoLibManager:: DESTINATION ${ORVEX_PACKAGE_DIR} COMPONENT host)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LumoLibManagerConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/LumoLibManagerConfig.cmake
                              INSTALL_DESTINATION ${ORVEX_PACKAGE_DIR}
                              PATH_VARS ORVEX_RUNTIME_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/LumoLibManagerConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/LumoLibManagerConfig.cmake
              ${CMAKE_BINARY_DIR}/package/LumoLibManagerConfigVersion.cmake
        DESTINATION ${ORVEX_PACKAGE_DIR} COMPONENT host)
