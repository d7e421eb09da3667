# Finds ZeroC Ice 3.7 as Debian ships it, which has no CMake package.
#
# Defines the imported targets Ice::Ice and Ice::Glacier2 (C++98 mapping), and,
# where the C++11 mapping's libraries are installed too, Ice::Ice++11 and
# Ice::Glacier2++11, which bring ICE_CPP11_MAPPING; the variable Ice_SLICE2CPP, and
#   ice_generate_cpp(<target> <file.ice>...)
# which translates Slice files into the build tree and adds the sources to <target>
# (the same code serves both mappings: it is compiled for the one the target uses).

find_path(Ice_INCLUDE_DIR NAMES Ice/Ice.h)
find_library(Ice_LIBRARY NAMES Ice)
find_library(Ice_Glacier2_LIBRARY NAMES Glacier2)
find_library(Ice_CPP11_LIBRARY NAMES Ice++11)
find_library(Ice_Glacier2_CPP11_LIBRARY NAMES Glacier2++11)
find_program(Ice_SLICE2CPP NAMES slice2cpp)
find_path(Ice_SLICE_DIR NAMES Ice/Identity.ice PATHS /usr/share/ice/slice /usr/share/slice)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Ice REQUIRED_VARS Ice_LIBRARY Ice_Glacier2_LIBRARY Ice_INCLUDE_DIR Ice_SLICE2CPP)

if(Ice_FOUND AND NOT TARGET Ice::Ice)
    find_package(Threads REQUIRED)
    add_library(Ice::Ice UNKNOWN IMPORTED)
    set_target_properties(Ice::Ice PROPERTIES
        IMPORTED_LOCATION "${Ice_LIBRARY}"
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${Ice_INCLUDE_DIR}"
        INTERFACE_INCLUDE_DIRECTORIES "${Ice_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES Threads::Threads)
    add_library(Ice::Glacier2 UNKNOWN IMPORTED)
    set_target_properties(Ice::Glacier2 PROPERTIES
        IMPORTED_LOCATION "${Ice_Glacier2_LIBRARY}"
        INTERFACE_LINK_LIBRARIES Ice::Ice)
endif()

if(Ice_FOUND AND Ice_CPP11_LIBRARY AND Ice_Glacier2_CPP11_LIBRARY AND NOT TARGET Ice::Ice++11)
    add_library(Ice::Ice++11 UNKNOWN IMPORTED)
    set_target_properties(Ice::Ice++11 PROPERTIES
        IMPORTED_LOCATION "${Ice_CPP11_LIBRARY}"
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${Ice_INCLUDE_DIR}"
        INTERFACE_INCLUDE_DIRECTORIES "${Ice_INCLUDE_DIR}"
        INTERFACE_COMPILE_DEFINITIONS ICE_CPP11_MAPPING
        INTERFACE_COMPILE_FEATURES cxx_std_11
        INTERFACE_LINK_LIBRARIES Threads::Threads)
    add_library(Ice::Glacier2++11 UNKNOWN IMPORTED)
    set_target_properties(Ice::Glacier2++11 PROPERTIES
        IMPORTED_LOCATION "${Ice_Glacier2_CPP11_LIBRARY}"
        INTERFACE_LINK_LIBRARIES Ice::Ice++11)
endif()

function(ice_generate_cpp target)
    set(outdir ${CMAKE_CURRENT_BINARY_DIR}/generated)
    file(MAKE_DIRECTORY ${outdir})
    foreach(ice ${ARGN})
        get_filename_component(abs ${ice} ABSOLUTE)
        get_filename_component(name ${ice} NAME_WE)
        set(flags --output-dir ${outdir})
        if(Ice_SLICE_DIR)
            list(APPEND flags -I${Ice_SLICE_DIR})
        endif()
        add_custom_command(
            OUTPUT ${outdir}/${name}.cpp ${outdir}/${name}.h
            COMMAND ${Ice_SLICE2CPP} ${flags} ${abs}
            DEPENDS ${abs} ${Ice_SLICE2CPP}
            COMMENT "Translating ${name}.ice"
            VERBATIM)
        target_sources(${target} PRIVATE ${outdir}/${name}.cpp ${outdir}/${name}.h)
    endforeach()
    target_include_directories(${target} PUBLIC ${outdir})
endfunction()
