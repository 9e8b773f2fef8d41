# Tests of the value classes. Public-API tests link the shared library, so that a missing
# export fails the build; the engine mappings are internal.
korvane_add_test(tst_valuesemantics SOURCES tst_valuesemantics.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_jid SOURCES tst_jid.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_message SOURCES tst_message.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_accountinformation SOURCES tst_accountinformation.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_applicationsettings SOURCES tst_applicationsettings.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_debugoutput SOURCES tst_debugoutput.cpp LIBS Korvane::Korvane)
korvane_add_test(tst_enginemapping SOURCES tst_enginemapping.cpp LIBS korvane_internal)
