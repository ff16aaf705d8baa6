# The installation tests run on the demo distribution, built with the archive writer.
target_link_libraries(test_driver PRIVATE kzdemo_diskettes kzarc_writer)
target_compile_definitions(test_driver PRIVATE KZDEMO_EXE="$<TARGET_FILE:kzdemo>")
add_dependencies(test_driver kzdemo)
