# The settings tests build their product files with the demo product writer.
target_link_libraries(test_settings PRIVATE kzdemo_lib)
target_link_libraries(test_screens PRIVATE kzdemo_lib)
