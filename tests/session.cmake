# The installed package, consumed with CMake and with pkg-config.
set(_consumer_flags "")
if(KORVANE_SANITIZE)
    set(_consumer_flags "-fsanitize=address,undefined")
endif()
add_test(NAME package_consumer
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cmake/run-consumer.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} "${_consumer_flags}")
set(_tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp/package_consumer)
file(MAKE_DIRECTORY ${_tmp})
set_tests_properties(package_consumer PROPERTIES ENVIRONMENT "TMPDIR=${_tmp}" TIMEOUT 300)

# The session against the in-process test engine, over the real local socket.
if(TARGET korvane_testengine)
    set(_session_test_libs korvane_internal korvane_testengine)
    korvane_add_test(tst_sessioncore SOURCES tst_sessioncore.cpp sessionfixture.h LIBS ${_session_test_libs})
    korvane_add_test(tst_requests SOURCES tst_requests.cpp sessionfixture.h LIBS ${_session_test_libs})
    korvane_add_test(tst_responses SOURCES tst_responses.cpp sessionfixture.h LIBS ${_session_test_libs})
endif()
