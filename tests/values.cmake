# Tests of the value classes. Public-API tests link the shared library, so that a missing
# export fails the build; the engine mappings are internal.
korvane_add_test(tst_valuesemantics SOURCES tst_valuesemantics.cpp LIBS Korvane::Korvane)
