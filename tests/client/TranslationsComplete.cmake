# cmake -DLUPDATE=... -DTS_FILES=a.ts|b.ts -DSOURCES=x.cpp|y.h -DWORK=dir -P TranslationsComplete.cmake
#
# Fails when a translation is left unfinished, including a text of the
# sources that its .ts does not have yet, or when a .ts is not what
# update_translations makes of the sources (a text gone from them, say).
# lupdate runs on a copy: the tree's files stay as they are.
string(REPLACE "|" ";" TS_FILES "${TS_FILES}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
string(RANDOM LENGTH 12 run)
set(work "${WORK}/${run}")
file(MAKE_DIRECTORY "${work}")

set(failures "")
foreach(ts ${TS_FILES})
    get_filename_component(name "${ts}" NAME)
    set(copy "${work}/${name}")
    configure_file("${ts}" "${copy}" COPYONLY)
    execute_process(COMMAND "${LUPDATE}" ${SOURCES} -ts "${copy}" -no-obsolete -locations none -silent
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        string(APPEND failures "lupdate failed on ${name}:\n${out}\n")
        continue()
    endif()
    file(READ "${copy}" updated)
    string(REGEX MATCHALL "<source>[^<]*</source>[^<]*(<[a-z]*comment>[^<]*</[a-z]*comment>[^<]*)*<translation type=\"unfinished\"" unfinished "${updated}")
    foreach(entry ${unfinished})
        string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" text "${entry}")
        string(REPLACE "&amp;" "&" text "${text}")
        string(APPEND failures "${name}: unfinished: ${text}\n")
    endforeach()
    file(READ "${ts}" original)
    if(NOT unfinished AND NOT original STREQUAL updated)
        string(APPEND failures "${name} is not up to date with the sources: cmake --build <build> --target update_translations\n")
    endif()
endforeach()
file(REMOVE_RECURSE "${work}")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every translation is finished and up to date")
