# The korvane command, run as a real process against the engine core in the test process.
korvane_add_test(tst_korvanecommand
    SOURCES tst_korvanecommand.cpp
    LIBS korvanelocalengine Qt5::Network util
    TIMEOUT 180)
target_compile_definitions(tst_korvanecommand PRIVATE
    KORVANE_COMMAND="$<TARGET_FILE:korvane-command>")
add_dependencies(tst_korvanecommand korvane-command)

# The benchmark, once with few round trips: every measurement still runs. No timing is asserted.
if(TARGET korvane-bench)
    add_test(NAME korvane_bench_runs COMMAND korvane-bench --quick --repetitions 1)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/korvane_bench_runs)
    set_tests_properties(korvane_bench_runs PROPERTIES
        ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp/korvane_bench_runs;QT_QPA_PLATFORM=offscreen"
        TIMEOUT 120)
endif()
