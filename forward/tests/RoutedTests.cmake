# iceforward_routed_tests(): RoutedCallTest.cpp once for each of Ice's C++
# mappings, against the library's build for it (IceForward::IceForward,
# IceForward::IceForward++11), whether built here or installed.
set(ICEFORWARD_ROUTED_TEST_SOURCE ${CMAKE_CURRENT_LIST_DIR}/RoutedCallTest.cpp)
include(GoogleTest)

function(iceforward_routed_tests)
    set(source ${ICEFORWARD_ROUTED_TEST_SOURCE})
    add_executable(iceforward_routed_tests ${source})
    target_link_libraries(iceforward_routed_tests PRIVATE IceForward::IceForward GTest::gtest_main)
    add_executable(iceforward_routed_tests++11 ${source})
    target_link_libraries(iceforward_routed_tests++11 PRIVATE IceForward::IceForward++11 GTest::gtest_main)
    # A program of the C++11 mapping (a ThreadSanitizer build gives it libIce++11's count).
    set_target_properties(iceforward_routed_tests++11 PROPERTIES ICEFORWARD_CPP11 ON)
    # The same cases in both, each ending in its mapping's name.
    gtest_discover_tests(iceforward_routed_tests DISCOVERY_TIMEOUT 60 TEST_SUFFIX .InCpp98Mapping)
    gtest_discover_tests(iceforward_routed_tests++11 DISCOVERY_TIMEOUT 60 TEST_SUFFIX .InCpp11Mapping)
endfunction()
