# The device screens: their controllers and models, and the profile check
# they share with the sync.
zelto_add_test(devicescreens_tests LABEL devicescreens
  SOURCES
    sync/DeviceProfileCheckTest.cpp
    Halvorine/devices/DeviceScreensTest.cpp
  LIBS HalvorineControllers)

# The screens in the window, offscreen, with a folder standing in for a player.
zelto_add_quick_test(devicescreens_quick_tests LABEL devicescreens MAIN Halvorine/devices/DeviceQuickTestMain.cpp
  QML Halvorine/devices/qml)
