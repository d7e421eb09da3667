# Included into consumer/'s project by the sanitizer builds only: a program
# that links an instrumented library must be instrumented as well.
add_compile_options(-fsanitize=${HELLO_SANITIZE} -fno-omit-frame-pointer)
add_link_options(-fsanitize=${HELLO_SANITIZE})
if(HELLO_SANITIZE MATCHES "thread")
    # libIce's reference count, instrumented: see tests/sanitizers/IceRefCount.cpp.
    add_library(tsan_ice_refcount OBJECT ${CMAKE_CURRENT_LIST_DIR}/../sanitizers/IceRefCount.cpp)
    link_libraries(tsan_ice_refcount)
endif()
