# The engine link: message objects, codec, IPC client, and the test engine the other areas use.
add_library(korvane_testengine STATIC support/testengine.cpp)
target_include_directories(korvane_testengine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(korvane_testengine PUBLIC korvane_link Qt5::Core Qt5::Network Qt5::Test korvane_options)

korvane_add_test(tst_messagecodec SOURCES tst_messagecodec.cpp LIBS korvane_link)
target_compile_definitions(tst_messagecodec PRIVATE KORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
korvane_add_test(tst_framedecoder SOURCES tst_framedecoder.cpp LIBS korvane_link)
korvane_add_test(tst_xmppipcclient SOURCES tst_xmppipcclient.cpp LIBS korvane_testengine)
korvane_add_test(tst_xmppmessagebuilder SOURCES tst_xmppmessagebuilder.cpp LIBS korvane_testengine)
