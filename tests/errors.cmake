# The words every error kind shows in a window.
zelto_add_test(error_words_tests LABEL errors SOURCES ErrorWordsTest.cpp)
