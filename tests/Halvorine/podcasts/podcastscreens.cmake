# Like zelto_add_test, with a GUI application (the show notes need fonts).
add_executable(podcastscreens_tests
  ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShowNotesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PodcastListModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EpisodeListModelTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EpisodeDetailControllerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PodcastSearchControllerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PodcastSyncSettingsTest.cpp)
target_link_libraries(podcastscreens_tests PRIVATE ZeltoTestSupport HalvorineControllers)
gtest_discover_tests(podcastscreens_tests
  PROPERTIES LABELS podcastscreens ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  DISCOVERY_TIMEOUT 60)

# The screens under Qt Quick Test, offscreen.
zelto_add_quick_test(podcastscreens_quick_tests LABEL podcastscreens MAIN Halvorine/podcasts/PodcastQuickTestMain.cpp
  QML Halvorine/podcasts/qml)
