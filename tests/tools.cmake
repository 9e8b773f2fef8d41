# The korvane command, run as a real process against the engine core in the test process.
korvane_add_test(tst_korvanecommand
    SOURCES tst_korvanecommand.cpp
    LIBS korvanelocalengine Qt5::Network
    TIMEOUT 180)
target_compile_definitions(tst_korvanecommand PRIVATE
    KORVANE_COMMAND="$<TARGET_FILE:korvane-command>")
add_dependencies(tst_korvanecommand korvane-command)
