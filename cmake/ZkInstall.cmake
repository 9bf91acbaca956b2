# Install rules, by component:
#   service  the launcher service and the elevation helper beside it, with their signatures and the logging
#            configuration, in ZK_SERVICE_INSTALL_DIR. The service runs as root and installs itself from there
#            ("zkservice -install"), so that folder must be one that root alone can change.
#   client   the client, the browser engine's sub-process program, their signatures, the client's translations
#            and web UI package, in ZK_CLIENT_INSTALL_DIR.
#   gameapi  the library that games load (32- and 64-bit), in ZK_GAMEAPI_INSTALL_DIR.
# The signatures are made after the build (tools/dev-sign.sh, or the publisher's signing); a build without them
# installs the programs alone.
#
#   cmake --install build --component service --prefix /usr/local
include(GNUInstallDirs)

set(ZK_SERVICE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/zerkan${ZK_BUILD_SUFFIX}" CACHE STRING
    "Folder of the launcher service and its helper, relative to the installation prefix or absolute")
set(ZK_CLIENT_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/zerkan-client${ZK_BUILD_SUFFIX}" CACHE STRING
    "Folder of the client, relative to the installation prefix or absolute")
set(ZK_GAMEAPI_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}" CACHE STRING
    "Folder of the game client API libraries, relative to the installation prefix or absolute")

set(zk_built_programs ${PROJECT_BINARY_DIR}/bin)

install(TARGETS zkservice zkHelper RUNTIME DESTINATION ${ZK_SERVICE_INSTALL_DIR} COMPONENT service)
install(FILES ${zk_built_programs}/zkservice.sig ${zk_built_programs}/zkHelper.sig ${zk_built_programs}/log.conf
    DESTINATION ${ZK_SERVICE_INSTALL_DIR} COMPONENT service OPTIONAL)

install(TARGETS zkclient LumetWebHelper RUNTIME DESTINATION ${ZK_CLIENT_INSTALL_DIR} COMPONENT client)
install(FILES ${zk_built_programs}/zkclient.sig ${zk_built_programs}/LumetWebHelper.sig
    ${zk_built_programs}/log.conf
    DESTINATION ${ZK_CLIENT_INSTALL_DIR} COMPONENT client OPTIONAL)
install(DIRECTORY ${zk_built_programs}/translations ${zk_built_programs}/resources
    DESTINATION ${ZK_CLIENT_INSTALL_DIR} COMPONENT client OPTIONAL)

install(TARGETS zerkan_client_api zerkan_client_api64 LIBRARY DESTINATION ${ZK_GAMEAPI_INSTALL_DIR}
    COMPONENT gameapi)
