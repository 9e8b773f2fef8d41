# The local engine: its core driven over the socket with the engine link's client and message
# objects, and the zelengined program as a process of its own.
korvane_add_test(tst_localengine
    SOURCES tst_localengine.cpp
    LIBS korvanelocalengine korvane_link Qt5::Network)
korvane_add_test(tst_localenginesession
    SOURCES tst_localenginesession.cpp
    LIBS korvane korvanelocalengine Qt5::Network)
