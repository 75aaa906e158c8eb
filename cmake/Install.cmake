# The installed tree and the Debian package.
#
# The tree is relocatable: the program finds its resources from its own
# location, so <prefix>/bin/tarnwick runs in packaged mode with the shipped
# engine <prefix>/share/tarnwick/Tarnwick_Engine, whatever the prefix. That is
# why bin/ and share/tarnwick are fixed here rather than taken from
# GNUInstallDirs, whose directories can be moved apart.
include(GNUInstallDirs)

set(TARNWICK_APP_ID org.tarnwick.Tarnwick)
set(TARNWICK_ENGINE_DEST share/tarnwick/Tarnwick_Engine)
set(TARNWICK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS tarnwick RUNTIME DESTINATION bin)

# The engine of the project root, and nothing else: the entry script, its
# modules, its library and its configuration. Modules are sourced, not run, so they keep
# the plain file mode; each user's copy makes every .sh executable.
install(PROGRAMS tarnwick.sh DESTINATION ${TARNWICK_ENGINE_DEST})
# Read-only trees: plain files, searchable directories, no hidden or backup
# files, and none of the byte code Python leaves beside the role's filter
# plugin when a play ran the role from the project tree.
set(TARNWICK_DATA_TREE
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE
    PATTERN ".*" EXCLUDE
    PATTERN "*~" EXCLUDE
    PATTERN "__pycache__" EXCLUDE)
install(DIRECTORY modules config lib DESTINATION ${TARNWICK_ENGINE_DEST} ${TARNWICK_DATA_TREE})

# The Ansible role and playbooks that carry the engine to many hosts. The
# role finds the engine beside it, in share/tarnwick/Tarnwick_Engine.
install(DIRECTORY ansible DESTINATION share/tarnwick ${TARNWICK_DATA_TREE})

# Desktop integration.
install(FILES ${TARNWICK_PACKAGING_DIR}/${TARNWICK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARNWICK_PACKAGING_DIR}/${TARNWICK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TARNWICK_PACKAGING_DIR}/icons/tarnwick.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TARNWICK_APP_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${TARNWICK_PACKAGING_DIR}/icons/tarnwick-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TARNWICK_APP_ID}.png)
endforeach()

# Manual page and changelog, compressed the way Debian wants them: maximum
# compression, no name or time stamp inside.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TARNWICK_MANPAGE_GZ ${PROJECT_BINARY_DIR}/packaging/tarnwick.1.gz)
set(TARNWICK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(name tarnwick.1 changelog)
  set(staged ${PROJECT_BINARY_DIR}/packaging/${name})
  add_custom_command(
    OUTPUT ${staged}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${TARNWICK_PACKAGING_DIR}/${name} ${staged}
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${staged}
    DEPENDS ${TARNWICK_PACKAGING_DIR}/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
endforeach()
add_custom_target(tarnwick_docs ALL DEPENDS ${TARNWICK_MANPAGE_GZ} ${TARNWICK_CHANGELOG_GZ})
install(FILES ${TARNWICK_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TARNWICK_PACKAGING_DIR}/copyright ${TARNWICK_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: tarnwick_<version>_<arch>.deb, installed under /usr
# (CPack's default prefix for it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers <developers@tarnwick.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console that provisions a Debian or Ubuntu workstation")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${TARNWICK_PACKAGING_DIR}/description.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the binary (Tk, Tcl, libattr, the C++ runtime); the
# programs the console and the engine run are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash (>= 5.0), sudo, apt")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xterm | x-terminal-emulator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# `make package_source`: the source tree without git data, build trees or launchers.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES
  "^${PROJECT_SOURCE_DIR}/\\\\.git/"
  "^${PROJECT_SOURCE_DIR}/build[^/]*/"
  "^${PROJECT_SOURCE_DIR}/generated/")
include(CPack)

