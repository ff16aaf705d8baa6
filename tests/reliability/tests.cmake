# The reliability tests run on the demo product and distribution, and build hostile archives
# with the archive writer; some run the archive tool itself.
target_link_libraries(test_reliability PRIVATE kzdemo_diskettes kzdemo_lib kzarc_writer)
target_compile_definitions(test_reliability PRIVATE KZARC_EXE="$<TARGET_FILE:kzarc>")
add_dependencies(test_reliability kzarc)
