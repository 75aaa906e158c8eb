include(GNUInstallDirs)
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS tarnwick.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/Tarnwick_Engine OPTIONAL)
install(DIRECTORY modules config DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/Tarnwick_Engine OPTIONAL
        USE_SOURCE_PERMISSIONS)
