# hello_man_page(<program> <h2m>): the program's man page, section 1, made at
# build time by help2man from its --help and --version (which need no
# display) and the sections of <h2m> (configured with @ONLY, so it can name
# installed paths with MAN_DOCDIR and MAN_SERVER) and of common.h2m, and
# installed. SOURCE_DATE_EPOCH, when set (as dpkg-buildpackage does), dates
# the page. Its paths are the installation's, and cmake --install --prefix
# overrides the configured prefix: the page is made with a placeholder for the
# prefix, filled in when installing, in a directory of its own for each prefix.
# Every page is built by the target man_pages.

find_program(HELP2MAN help2man REQUIRED)
set(hello_man_prefix "%HELLO_PREFIX%")
set(hello_man_dir ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(man_pages ALL)

function(hello_man_path var path)
    string(REPLACE "-" "\\-" escaped "${path}")
    set(${var} "${hello_man_prefix}/${escaped}" PARENT_SCOPE)
endfunction()

function(hello_man_page program h2m)
    hello_man_path(MAN_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${HELLO_PACKAGE})
    hello_man_path(MAN_SERVER ${CMAKE_INSTALL_LIBEXECDIR}/${HELLO_PACKAGE}/hello_server)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${program}.h2m)
    configure_file(${h2m} ${include} @ONLY)
    set(common ${hello_man_dir}/common.h2m)
    set(man ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.in)
    add_custom_command(OUTPUT ${man}
        COMMAND ${HELP2MAN} --no-info --section=1 --include=${include} --include=${common}
                --output=${man} $<TARGET_FILE:${program}>
        DEPENDS ${program} ${include} ${common}
        COMMENT "Making the man page ${program}.1"
        VERBATIM)
    add_custom_target(${program}_man_page DEPENDS ${man})
    add_dependencies(man_pages ${program}_man_page)
    install(CODE "
        string(MD5 prefix_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        set(page \"${CMAKE_CURRENT_BINARY_DIR}/man/\${prefix_key}/${program}.1\")
        file(READ \"${man}\" text)
        string(REPLACE \"-\" \"\\\\-\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
        string(REPLACE \"${hello_man_prefix}\" \"\${prefix}\" text \"\${text}\")
        file(WRITE \"\${page}\" \"\${text}\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
             TYPE FILE FILES \"\${page}\")
    ")
endfunction()
