# Covers drawn by the views over the real artwork provider, offscreen.
zelto_add_quick_test(covers_quick_tests LABEL browser
  MAIN Halvorine/music/CoversQuickTestMain.cpp QML Halvorine/music/qml-covers)
