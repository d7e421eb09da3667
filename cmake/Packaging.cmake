# Names, documentation and the Debian package (scripts/package).
#
# Debian package names allow no underscore, hence hello-client for the
# program hello_client. The desktop id names the menu entry and the icon.
set(HELLO_PACKAGE hello-client)
set(HELLO_DESKTOP_ID org.example.HelloClient)

set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${HELLO_PACKAGE})
install(FILES README.md client/config DESTINATION ${docdir})
install(FILES docs/window.png DESTINATION ${docdir}/docs)
install(DIRECTORY client/examples DESTINATION ${docdir} FILES_MATCHING PATTERN "*.config")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HELLO_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Hello Client developers <hello-client@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qt desktop client for a remote Hello object over ZeroC Ice")
set(CPACK_PACKAGE_DESCRIPTION "A dialog with three buttons that call sayHello and shutdown on a
Demo::Hello object. Every call goes through an in-process router, so the
window never waits on the network. The bundled hello_server comes along.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends come from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
