# The settings tests build their product files with the demo product writer.
target_link_libraries(test_settings PRIVATE kzdemo_lib)
target_link_libraries(test_screens PRIVATE kzdemo_lib)
# The demo product tool's command line is run as a program.
target_compile_definitions(test_settings PRIVATE KZDEMO_EXE="$<TARGET_FILE:kzdemo>")
add_dependencies(test_settings kzdemo)
