# Names and documentation. The Debian packages are built from debian/ by
# dpkg-buildpackage (scripts/package), which installs with cmake --install.
#
# Debian package names allow no underscore, hence hello-client for the
# program hello_client. The desktop id names the menu entry, the icon and the
# AppStream metainfo.
set(HELLO_PACKAGE hello-client)
set(HELLO_DESKTOP_ID org.example.HelloClient)

set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${HELLO_PACKAGE})
install(FILES README.md CHANGELOG.md client/config DESTINATION ${docdir})
install(DIRECTORY docs/ DESTINATION ${docdir}/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY client/examples DESTINATION ${docdir} FILES_MATCHING PATTERN "*.config")
